#pragma once
// The system's process list from /proc, and the kill signal. Both block (they read /proc): call them from the
// main thread at start-up or from the blocking pool, never on a runtime worker thread.

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvit::proc {

struct ProcessEntry {
  pid_t pid = 0;
  // The kernel's command name of the process (/proc/PID/comm, at most 15 bytes), as raw bytes.
  std::string name;
  // The real user id the process runs as.
  uid_t uid = 0;
};

// One snapshot of every process visible in /proc. Processes that vanish while it is read are left out.
std::vector<ProcessEntry> list_processes();

// Sends SIGKILL to `pid`. Returns false when the signal could not be sent.
bool kill_process(pid_t pid);

}  // namespace orvit::proc
