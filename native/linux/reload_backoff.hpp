#pragma once
// When a page view may load its page again after its web process ended (a crash, or the process went over its
// memory limit): at most once every 2 s, and once every 30 s while the view has seen three such ends or more within
// the last minute, so a page that crashes its process at once is not reloaded in a tight loop. Pure; one per view.

#include <chrono>
#include <deque>
#include <optional>

namespace orvit::native_linux {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{2};
  static constexpr std::chrono::seconds kCrashingInterval{30};
  static constexpr std::chrono::seconds kCrashWindow{60};
  static constexpr std::size_t kCrashesForLongInterval = 3;

  // Notes that the web process ended at `now`; returns when the view may reload (`now` or later).
  Clock::time_point on_terminated(Clock::time_point now);
  // Notes that the view reloaded at `at`.
  void on_reloaded(Clock::time_point at) { last_reload_ = at; }

 private:
  std::deque<Clock::time_point> ends_;  // within the last kCrashWindow, oldest first
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace orvit::native_linux
