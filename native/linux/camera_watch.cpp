#include "native/linux/camera_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/text.hpp"

namespace orvit::native_linux {
namespace {

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;
DirPtr open_dir(const std::string& path) { return DirPtr(::opendir(path.c_str()), ::closedir); }

bool is_video_node_name(std::string_view name) { return name.starts_with("video"); }

// The device's name as sysfs gives it, lowercased; empty when it cannot be read.
std::string node_label(const std::string& sysfs_dir, std::string_view node) {
  std::array<char, 256> buffer{};
  const std::string path = sysfs_dir + "/" + std::string(node) + "/name";
  const auto label = proc::read_small_file(AT_FDCWD, path.c_str(), buffer.data(), buffer.size());
  if (!label) return {};
  return text::ascii_lower(label->substr(0, label->find('\n')));
}

}  // namespace

CameraWatch::CameraWatch(CameraPaths paths, std::chrono::steady_clock::duration refresh_every)
    : paths_(std::move(paths)), refresh_every_(refresh_every) {
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A node plugged in or removed; opens of other device files are of no interest, so the directory is not watched
  // for them.
  if (inotify_fd_ >= 0) {
    (void)::inotify_add_watch(inotify_fd_, paths_.dev_dir.c_str(),
                              IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR);
  }
}

CameraWatch::~CameraWatch() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

bool CameraWatch::take_events() {
  if (inotify_fd_ < 0) return true;  // without events every call looks
  alignas(inotify_event) std::array<char, 4096> buffer{};
  bool changed = false;
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        nodes_changed_ = true;
        changed = true;
      } else if (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM)) {
        if (event->len > 0 && is_video_node_name(event->name)) {
          nodes_changed_ = true;
          changed = true;
        }
      } else if (event->mask & (IN_OPEN | IN_CLOSE)) {
        changed = true;
      }
    }
  }
  return changed;
}

void CameraWatch::find_nodes() {
  nodes_changed_ = false;
  nodes_.clear();
  auto dir = open_dir(paths_.dev_dir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!is_video_node_name(name)) continue;
    const std::string label = node_label(paths_.sysfs_dir, name);
    if (text::contains(label, "virtual") || text::contains(label, "obs")) continue;
    const std::string path = paths_.dev_dir + "/" + std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    nodes_.emplace_back(st.st_dev, st.st_ino);
    // Watching a node again replaces its watch; a removed node's watch ends with it.
    if (inotify_fd_ >= 0) (void)::inotify_add_watch(inotify_fd_, path.c_str(), IN_OPEN | IN_CLOSE);
  }
}

bool CameraWatch::any_holder(proc::ProcessTable& table) const {
  // Listed now: a listing taken before the event was read may lack the process that opened the node.
  table.refresh();
  const uid_t uid = ::getuid();
  const pid_t own_pid = ::getpid();
  std::string fd_dir;
  for (const proc::ListedProcess& process : table.processes()) {
    if (process.pid == own_pid || table.owner(process.pid) != uid) continue;
    fd_dir.assign(table.proc_dir()).append("/").append(std::to_string(process.pid)).append("/fd");
    auto dir = open_dir(fd_dir);
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (entry->d_name[0] == '.') continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0) continue;
      if (std::find(nodes_.begin(), nodes_.end(), FileId{st.st_dev, st.st_ino}) != nodes_.end()) return true;
    }
  }
  return false;
}

bool CameraWatch::answers_at_once() const {
  if (inotify_fd_ < 0 || !looked_at_ || look_again_) return false;
  if (!nodes_.empty() && std::chrono::steady_clock::now() - *looked_at_ >= refresh_every_) return false;
  pollfd events{inotify_fd_, POLLIN, 0};
  return ::poll(&events, 1, 0) == 0;
}

bool CameraWatch::in_use(proc::ProcessTable& table) {
  const auto now = std::chrono::steady_clock::now();
  const bool event = take_events();
  const bool stale = !looked_at_ || (!nodes_.empty() && now - *looked_at_ >= refresh_every_);
  if (!event && !stale && !look_again_) return answer_;
  // An open is reported before the descriptor shows in /proc: after a look for an event, look once more.
  look_again_ = event && looked_at_.has_value();
  if (nodes_changed_ || stale) find_nodes();
  looked_at_ = now;
  ++looks_;
  answer_ = !nodes_.empty() && any_holder(table);
  return answer_;
}

}  // namespace orvit::native_linux
