#pragma once
// The earlier /proc readers: every process's comm and status through iostreams, the executable link of every
// other process of the user, every descriptor of every process of the user on each call. They give the answers
// the probes must keep; `proc_dir` lets a test point them at a scripted /proc.

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/process_list.hpp"

namespace orvit::reference_probes {

// Every process of `proc_dir` with comm and the status file's real user id.
std::vector<proc::ProcessEntry> list_processes(const std::string& proc_dir);

// ["name", ...]: comm, else the executable's file name, of the processes of `user` called "CptHost",
// "ZoomCptHost" or "atmgr" (ASCII case ignored), each name once.
std::string companion_processes_json(const std::string& proc_dir, uid_t user);

// Whether a process of the current user other than this one (by the owner of its /proc directory) holds a
// "video*" node of `dev_dir` open that sysfs does not name "virtual" or "obs".
bool camera_in_use(const std::string& dev_dir, const std::string& sysfs_dir, const std::string& proc_dir);

// The monitor's scan: the names of `user`'s processes equal to "CptHost", "CptHost.exe" or "avconferenced".
std::vector<std::string> scanned_companions(const std::string& proc_dir, uid_t user);

}  // namespace orvit::reference_probes
