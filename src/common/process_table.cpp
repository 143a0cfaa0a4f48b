#include "common/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <memory>

namespace orvit::proc {
namespace {

std::optional<pid_t> pid_of(std::string_view text) {
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The first value of the status line that starts with `key`.
std::optional<std::uint64_t> status_number(std::string_view status, std::string_view key) {
  std::size_t at = 0;
  while (!status.substr(at).starts_with(key)) {
    at = status.find('\n', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  std::string_view rest = status.substr(at + key.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string_view> read_small_file(int dir_fd, const char* path, char* buffer, std::size_t size) {
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  const ssize_t n = ::read(fd, buffer, size);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string_view(buffer, static_cast<std::size_t>(n));
}

ProcessTable::ProcessTable(std::string proc_dir) : proc_dir_(std::move(proc_dir)) {}

bool ProcessTable::should_read_name(pid_t pid, std::uint64_t inode, const Seen* seen) const {
  if (seen == nullptr || seen->inode != inode) return true;
  if (listings_ - seen->first_listing < kYoungListings) return true;
  return (static_cast<std::uint64_t>(pid) + listings_) % kRecheckEvery == 0;
}

void ProcessTable::refresh() {
  const std::size_t expected = processes_.size() + 16;
  processes_.clear();
  processes_.reserve(expected);
  listed_at_ = std::chrono::steady_clock::now();
  ++listings_;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_dir_.c_str()), ::closedir);
  if (!dir) {
    known_.clear();
    seen_.clear();
    return;
  }
  const int dir_fd = ::dirfd(dir.get());
  std::array<char, 64> comm{};
  std::string path;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const auto pid = pid_of(entry->d_name);
    if (!pid) continue;
    const std::uint64_t inode = entry->d_ino;
    auto found = seen_.find(*pid);
    Seen* seen = found == seen_.end() ? nullptr : &found->second;
    if (should_read_name(*pid, inode, seen)) {
      path.assign(entry->d_name).append("/comm");
      auto name = read_small_file(dir_fd, path.c_str(), comm.data(), comm.size());
      if (!name) continue;  // ended meanwhile; its entry goes below
      if (name->ends_with('\n')) name->remove_suffix(1);
      if (seen == nullptr || seen->inode != inode) {
        seen = &seen_.insert_or_assign(*pid, Seen{inode, listings_, 0, {}}).first->second;
      }
      seen->name.assign(*name);
    }
    seen->last_listing = listings_;
    processes_.push_back(ListedProcess{*pid, seen->name});
  }
  // Forget the processes that are gone; their pids may come back as other processes.
  std::erase_if(seen_, [&](const auto& item) { return item.second.last_listing != listings_; });
  if (known_.empty()) return;
  std::erase_if(known_, [&](const auto& item) { return !seen_.contains(item.first); });
}

void ProcessTable::refresh_if_older(std::chrono::steady_clock::duration max_age) {
  if (!listed_at_ || std::chrono::steady_clock::now() - *listed_at_ > max_age) refresh();
}

std::optional<uid_t> ProcessTable::owner(pid_t pid) const {
  struct stat st {};
  if (::stat((proc_dir_ + "/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::optional<std::uint64_t> ProcessTable::start_time(pid_t pid) const {
  std::array<char, 1024> buffer{};
  const std::string path = proc_dir_ + "/" + std::to_string(pid) + "/stat";
  const auto stat = read_small_file(AT_FDCWD, path.c_str(), buffer.data(), buffer.size());
  if (!stat) return std::nullopt;
  // "PID (comm) S PPID ...": the command name may hold ") ", so the last one ends it; start time is field 22.
  const auto close = stat->rfind(") ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat->substr(close + 2);
  for (int field = 3; field < 22; ++field) {
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank + 1);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<uid_t> ProcessTable::real_uid(pid_t pid) {
  const auto started = start_time(pid);
  if (!started) {
    known_.erase(pid);
    return std::nullopt;
  }
  if (const auto found = known_.find(pid); found != known_.end() && found->second.start_time == *started) {
    return found->second.real_uid;
  }
  std::array<char, 4096> buffer{};
  const std::string path = proc_dir_ + "/" + std::to_string(pid) + "/status";
  const auto status = read_small_file(AT_FDCWD, path.c_str(), buffer.data(), buffer.size());
  if (!status) return std::nullopt;
  const auto uid = status_number(*status, "Uid:");
  if (!uid) return std::nullopt;
  known_[pid] = Known{*started, static_cast<uid_t>(*uid)};
  return static_cast<uid_t>(*uid);
}

Guarded<ProcessTable>& shared_process_table() {
  static Guarded<ProcessTable> table(LockRank::kOther);
  return table;
}

}  // namespace orvit::proc
