#pragma once
// The camera probe: whether another process of the current user holds a video4linux node open. Walking every
// descriptor of every process is the costly part, so the watch does it only when something may have changed: at
// its first call, after an open or close of a counted node or a new node in the device directory (inotify), and at
// least every 10 s while a node exists (a descriptor inherited through fork raises no event). In between it
// answers as it did last time.
//
// Threads: not thread-safe (the C probe holds it behind its own mutex); blocking /proc reads, so off the runtime
// workers.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process_table.hpp"
#include "native/linux/linux_probes.hpp"

namespace orvit::native_linux {

class CameraWatch {
 public:
  // At least this often the holders are looked for again while a node exists.
  static constexpr std::chrono::seconds kRefreshEvery{10};

  explicit CameraWatch(CameraPaths paths = {}, std::chrono::steady_clock::duration refresh_every = kRefreshEvery);
  ~CameraWatch();
  CameraWatch(const CameraWatch&) = delete;
  CameraWatch& operator=(const CameraWatch&) = delete;

  // The answer. When it looks, `table` is listed afresh (the companion probe then uses that listing); only
  // processes whose /proc directory the current user owns, other than this one, count. Nodes whose name contains
  // "virtual" or "obs" (ASCII case ignored: loopback and streaming-software cameras) do not count; without a node
  // that counts, /proc is not read.
  bool in_use(proc::ProcessTable& table);

  // Whether in_use would answer from memory now, without looking through /proc: no event waits, no refresh is due
  // and no second look is owed. Never blocks.
  bool answers_at_once() const;

  // How many times the holders were looked for (for tests and benchmarks).
  std::size_t looks() const { return looks_; }

 private:
  using FileId = std::pair<dev_t, ino_t>;
  // Reads the queued events; true when one may change the answer. Sets `nodes_changed_` for the directory's.
  bool take_events();
  // Lists the counted nodes again and watches each for opens and closes.
  void find_nodes();
  bool any_holder(proc::ProcessTable& table) const;

  CameraPaths paths_;
  std::chrono::steady_clock::duration refresh_every_;
  int inotify_fd_ = -1;
  std::vector<FileId> nodes_;
  bool nodes_changed_ = true;
  bool look_again_ = false;
  std::optional<std::chrono::steady_clock::time_point> looked_at_;
  bool answer_ = false;
  std::size_t looks_ = 0;
};

}  // namespace orvit::native_linux
