#pragma once
// The meeting monitor loop: every 1.25 s it takes an environment snapshot, remembers the frontmost application for
// dictation and, while no meeting records, runs call detection: in ask mode it offers a confirmed call on the
// banner, in auto-record mode it confirms the call (starting its recording joins with the meeting lifecycle), and
// it withdraws an offer once the call is gone or detection is switched off.
//
// Threads: ticks run on the runtime workers; the probes and the process listing run on the blocking pool. Each
// tick takes the configuration, state and call-detector mutexes one at a time and never across a wait.

#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "common/process_list.hpp"
#include "common/time.hpp"
#include "detect/environment_probe.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

struct MeetingMonitorOptions {
  std::chrono::nanoseconds period = std::chrono::milliseconds(1250);    // between ticks; the first comes at once
  std::function<std::uint64_t()> now_epoch_ms = timefmt::now_epoch_ms;  // the call detector's clock
  std::shared_ptr<EnvironmentProbe> probe = std::make_shared<NativeEnvironmentProbe>();
  std::function<std::vector<proc::ProcessEntry>()> list_processes = proc::list_processes;  // blocking
  uid_t user = ::getuid();  // whose processes the companion scan looks at
};

// The names the companion scan adds (ASCII case ignored): Zoom's and FaceTime's call processes.
bool is_scanned_companion_name(std::string_view name);

class MeetingMonitor {
 public:
  MeetingMonitor(DesktopRuntime runtime, MeetingMonitorOptions options);

  // One tick after its wait: counts it, then takes the snapshot (on every 5th tick, while nothing records input,
  // with the companion processes added), follows the frontmost application and, unless a meeting records, runs
  // detection and offers or withdraws the call.
  boost::asio::awaitable<void> tick();
  std::uint64_t tick_count() const { return ticks_; }

 private:
  boost::asio::awaitable<EnvironmentSnapshot> take_snapshot(bool scan_companions);
  void follow_foreground(const EnvironmentSnapshot& snapshot);
  // Withdraws the offer; syncs when there was one.
  void withdraw_offer();

  DesktopRuntime rt_;
  MeetingMonitorOptions options_;
  std::uint64_t ticks_ = 0;
};

// Ticks every `options.period` for the life of the process, or until `stop` is requested.
boost::asio::awaitable<void> meeting_monitor_loop(DesktopRuntime runtime, MeetingMonitorOptions options = {},
                                                  std::stop_token stop = {});

}  // namespace orvit
