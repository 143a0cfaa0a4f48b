#include "tests/support/reference_probes/reference_probes.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "common/text.hpp"

namespace orvit::reference_probes {
namespace {

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;
DirPtr open_dir(const std::string& path) { return DirPtr(::opendir(path.c_str()), ::closedir); }
using FileId = std::pair<dev_t, ino_t>;

bool parse_pid(std::string_view text, pid_t& pid) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return ec == std::errc() && ptr == text.data() + text.size() && pid > 0;
}

bool read_entry(const std::string& proc_dir, pid_t pid, proc::ProcessEntry& out) {
  const std::string base = proc_dir + "/" + std::to_string(pid);
  std::ifstream comm(base + "/comm");
  if (!comm || !std::getline(comm, out.name)) return false;
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Uid:")) {
      std::string_view rest(line);
      rest.remove_prefix(4);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.uid);
      if (ec != std::errc()) return false;
      out.pid = pid;
      return true;
    }
  }
  return false;
}

std::optional<std::string> exe_name(const std::string& proc_dir, pid_t pid) {
  const std::string link = proc_dir + "/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  std::string_view path(buffer.data(), static_cast<std::size_t>(n));
  if (path.ends_with(" (deleted)")) path.remove_suffix(10);
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

bool is_companion_name(std::string_view name) {
  return text::iequals_ascii(name, "CptHost") || text::iequals_ascii(name, "ZoomCptHost") ||
         text::iequals_ascii(name, "atmgr");
}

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

std::vector<proc::ProcessEntry> list_processes(const std::string& proc_dir) {
  std::vector<proc::ProcessEntry> out;
  auto dir = open_dir(proc_dir);
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir.get())) {
    pid_t pid = 0;
    if (!parse_pid(entry->d_name, pid)) continue;
    proc::ProcessEntry process;
    if (read_entry(proc_dir, pid, process)) out.push_back(std::move(process));
  }
  return out;
}

std::string companion_processes_json(const std::string& proc_dir, uid_t user) {
  std::set<std::string> names;
  for (const proc::ProcessEntry& process : list_processes(proc_dir)) {
    if (process.uid != user) continue;
    if (is_companion_name(process.name)) {
      names.insert(process.name);
    } else if (const auto exe = exe_name(proc_dir, process.pid); exe && is_companion_name(*exe)) {
      names.insert(*exe);
    }
  }
  json out = json::array();
  for (const auto& name : names) out.push_back(text::to_valid_utf8(name));
  return dump_compact(out);
}

bool camera_in_use(const std::string& dev_dir, const std::string& sysfs_dir, const std::string& proc_dir) {
  std::vector<FileId> nodes;
  if (auto dev = open_dir(dev_dir)) {
    while (const dirent* entry = ::readdir(dev.get())) {
      const std::string_view name = entry->d_name;
      if (!name.starts_with("video")) continue;
      std::ifstream label_file(sysfs_dir + "/" + std::string(name) + "/name");
      std::string label;
      std::getline(label_file, label);
      label = text::ascii_lower(label);
      if (text::contains(label, "virtual") || text::contains(label, "obs")) continue;
      struct stat st {};
      if (::stat((dev_dir + "/" + std::string(name)).c_str(), &st) == 0) nodes.emplace_back(st.st_dev, st.st_ino);
    }
  }
  if (nodes.empty()) return false;
  const uid_t uid = ::getuid();
  const pid_t own_pid = ::getpid();
  auto proc = open_dir(proc_dir);
  if (!proc) return false;
  while (const dirent* entry = ::readdir(proc.get())) {
    pid_t pid = 0;
    if (!parse_pid(entry->d_name, pid) || pid == own_pid) continue;
    struct stat st {};
    if (::stat((proc_dir + "/" + entry->d_name).c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (holds_any(proc_dir + "/" + entry->d_name + "/fd", nodes)) return true;
  }
  return false;
}

std::vector<std::string> scanned_companions(const std::string& proc_dir, uid_t user) {
  std::vector<std::string> names;
  for (const proc::ProcessEntry& process : list_processes(proc_dir)) {
    const std::string name = text::to_valid_utf8(process.name);
    if (process.uid == user && (text::iequals_ascii(name, "CptHost") || text::iequals_ascii(name, "CptHost.exe") ||
                                text::iequals_ascii(name, "avconferenced"))) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace orvit::reference_probes
