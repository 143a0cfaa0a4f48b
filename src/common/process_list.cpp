#include "common/process_list.hpp"

#include <dirent.h>
#include <signal.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <string_view>

namespace orvit::proc {

namespace {

bool parse_pid(std::string_view text, pid_t& pid) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return ec == std::errc() && ptr == text.data() + text.size() && pid > 0;
}

bool read_entry(pid_t pid, ProcessEntry& out) {
  const std::string base = "/proc/" + std::to_string(pid);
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

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir.get())) {
    pid_t pid = 0;
    if (!parse_pid(entry->d_name, pid)) continue;
    ProcessEntry process;
    if (read_entry(pid, process)) out.push_back(std::move(process));
  }
  return out;
}

bool kill_process(pid_t pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

}  // namespace orvit::proc
