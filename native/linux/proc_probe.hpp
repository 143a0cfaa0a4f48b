#pragma once
// Small /proc readers for the probes. Each reads one process and answers none when it cannot (the process ended,
// belongs to another user, or is a kernel thread). Blocking file reads: call off the runtime workers.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvit::native_linux::procfs {

// The file name of the process's executable (/proc/PID/exe, without a " (deleted)" mark).
std::optional<std::string> exe_name(pid_t pid);
// The parent's process id (/proc/PID/stat).
std::optional<pid_t> parent_pid(pid_t pid);
// The owner of /proc/PID under `proc_dir`: the user the process runs as.
std::optional<uid_t> owner_uid(pid_t pid, const std::string& proc_dir = "/proc");
// A whole decimal process id above 0, or none.
std::optional<pid_t> parse_pid(std::string_view text);

}  // namespace orvit::native_linux::procfs
