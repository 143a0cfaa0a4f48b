#pragma once
// A cheap listing of /proc for the call-detection probes: one read of the directory, and the command name of a
// process read when it is first seen. A process is known by its pid and its /proc directory's inode number, which
// the kernel gives anew to each process (the listing carries it, so telling a reused pid costs no read); a name is
// read again on a process's first listings (a fork that goes on to run another program takes that program's name a
// moment after it appears) and, round the table, once every kRecheckEvery listings (a later rename). The rest is
// read only for the processes a caller asks about: the owner of the /proc directory, and the status file's real
// user id (kept while the process lives).
//
// Threads: not thread-safe. Reads of /proc only, which never wait on a device: a listing is one directory read and
// the names of new processes, cheap enough for the monitor's tick on a runtime worker; the owner and status reads
// of many processes (a camera look) belong on the blocking pool.
// `shared_process_table` is the one table that the probes and the monitor loop share, behind its mutex.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/guarded.hpp"
#include "common/process_list.hpp"

namespace orvit::proc {

// How old a listing may be and still count as this tick's: the probes of one snapshot and the monitor's scan run
// within milliseconds of each other, ticks come 1.25 s apart.
inline constexpr std::chrono::milliseconds kTickListingMaxAge{500};

struct ListedProcess {
  pid_t pid = 0;
  std::string name;  // the kernel's command name (comm, at most 15 bytes), raw bytes
};

class ProcessTable {
 public:
  // A process's name is read on each of its first kYoungListings listings, and then on one listing in
  // kRecheckEvery (the pids take turns).
  static constexpr std::size_t kYoungListings = 4;
  static constexpr std::size_t kRecheckEvery = 32;

  explicit ProcessTable(std::string proc_dir = "/proc");

  // Lists `proc_dir` afresh, reading the names it does not know yet. Processes that end while it is read are left
  // out; the caches keep only the pids listed.
  void refresh();
  // Refreshes when the last listing is older than `max_age` (or none was taken).
  void refresh_if_older(std::chrono::steady_clock::duration max_age);
  const std::vector<ListedProcess>& processes() const { return processes_; }
  const std::string& proc_dir() const { return proc_dir_; }

  // The listed processes whose name `wanted` accepts, with their real user ids (ProcessEntry::uid); only their
  // status files are read. Those that ended meanwhile are left out.
  template <class Pred>
  std::vector<ProcessEntry> named(Pred wanted) {
    std::vector<ProcessEntry> found;
    for (const ListedProcess& process : processes_) {
      if (!wanted(std::string_view(process.name))) continue;
      if (const auto uid = real_uid(process.pid)) found.push_back(ProcessEntry{process.pid, process.name, *uid});
    }
    return found;
  }

  // The owner of /proc/PID: the effective user while the process is dumpable, else root. None when it is gone.
  std::optional<uid_t> owner(pid_t pid) const;

  // The real user id of a process (the status file's first "Uid:" value), kept by pid and start time, so a pid
  // reused by a new process is read again. None when the process is gone.
  std::optional<uid_t> real_uid(pid_t pid);

 private:
  struct Known {
    std::uint64_t start_time = 0;
    uid_t real_uid = 0;
  };
  // A listed process's name, by pid.
  struct Seen {
    std::uint64_t inode = 0;          // of its /proc directory: a new process under the pid has another
    std::uint64_t first_listing = 0;  // the listing that first showed it
    std::uint64_t last_listing = 0;   // the latest listing that showed it
    std::string name;
  };
  std::optional<std::uint64_t> start_time(pid_t pid) const;
  bool should_read_name(pid_t pid, std::uint64_t inode, const Seen* seen) const;

  std::string proc_dir_;
  std::vector<ListedProcess> processes_;
  std::optional<std::chrono::steady_clock::time_point> listed_at_;
  std::unordered_map<pid_t, Known> known_;
  std::unordered_map<pid_t, Seen> seen_;
  std::uint64_t listings_ = 0;
};

// The process-wide table over /proc.
Guarded<ProcessTable>& shared_process_table();

// Reads a small /proc file in one raw read into `buffer`; the bytes read, or none when it cannot be opened or
// read. `dir_fd` is a directory descriptor the path is relative to (AT_FDCWD for an absolute path).
std::optional<std::string_view> read_small_file(int dir_fd, const char* path, char* buffer, std::size_t size);

}  // namespace orvit::proc
