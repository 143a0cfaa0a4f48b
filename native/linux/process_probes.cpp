// The /proc probes: meeting companion processes and a camera held open.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/process_list.hpp"
#include "common/text.hpp"
#include "native/linux/linux_probes.hpp"
#include "native/linux/proc_probe.hpp"

namespace orvit::native_linux {
namespace {

constexpr std::array<std::string_view, 3> kCompanionNames = {"CptHost", "ZoomCptHost", "atmgr"};

bool is_companion_name(std::string_view name) {
  return std::any_of(kCompanionNames.begin(), kCompanionNames.end(),
                     [&](std::string_view c) { return text::iequals_ascii(name, c); });
}

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;
DirPtr open_dir(const std::string& path) { return DirPtr(::opendir(path.c_str()), ::closedir); }

using FileId = std::pair<dev_t, ino_t>;

// The "video*" nodes of the device directory that count as cameras.
std::vector<FileId> camera_nodes(const CameraPaths& paths) {
  std::vector<FileId> nodes;
  auto dir = open_dir(paths.dev_dir);
  if (!dir) return nodes;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with("video")) continue;
    std::ifstream label_file(paths.sysfs_dir + "/" + std::string(name) + "/name");
    std::string label;
    std::getline(label_file, label);
    label = text::ascii_lower(label);
    if (text::contains(label, "virtual") || text::contains(label, "obs")) continue;
    struct stat st {};
    if (::stat((paths.dev_dir + "/" + std::string(name)).c_str(), &st) == 0) nodes.emplace_back(st.st_dev, st.st_ino);
  }
  return nodes;
}

// Whether one of the process's open files is one of `nodes`.
bool holds_any(const std::string& fd_dir, const std::vector<FileId>& nodes) {
  auto dir = open_dir(fd_dir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (::stat((fd_dir + "/" + entry->d_name).c_str(), &st) != 0) continue;
    if (std::find(nodes.begin(), nodes.end(), FileId{st.st_dev, st.st_ino}) != nodes.end()) return true;
  }
  return false;
}

}  // namespace

std::string companion_processes_json() {
  const uid_t uid = ::getuid();
  std::set<std::string> names;
  for (const proc::ProcessEntry& process : proc::list_processes()) {
    if (process.uid != uid) continue;
    if (is_companion_name(process.name)) {
      names.insert(process.name);
    } else if (const auto exe = procfs::exe_name(process.pid); exe && is_companion_name(*exe)) {
      names.insert(*exe);
    }
  }
  json out = json::array();
  for (const auto& name : names) out.push_back(text::to_valid_utf8(name));
  return dump_compact(out);
}

bool camera_in_use(const CameraPaths& paths) {
  const std::vector<FileId> nodes = camera_nodes(paths);
  if (nodes.empty()) return false;
  const uid_t uid = ::getuid();
  const pid_t own_pid = ::getpid();
  auto proc = open_dir(paths.proc_dir);
  if (!proc) return false;
  while (const dirent* entry = ::readdir(proc.get())) {
    const auto pid = procfs::parse_pid(entry->d_name);
    if (!pid || *pid == own_pid || procfs::owner_uid(*pid, paths.proc_dir) != uid) continue;
    if (holds_any(paths.proc_dir + "/" + entry->d_name + "/fd", nodes)) return true;
  }
  return false;
}

}  // namespace orvit::native_linux
