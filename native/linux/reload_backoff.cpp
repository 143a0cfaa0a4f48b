#include "native/linux/reload_backoff.hpp"

#include <algorithm>

namespace orvit::native_linux {

ReloadBackoff::Clock::time_point ReloadBackoff::on_terminated(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kCrashWindow) ends_.pop_front();
  ends_.push_back(now);
  if (!last_reload_) return now;
  const auto interval = ends_.size() >= kCrashesForLongInterval ? kCrashingInterval : kInterval;
  return std::max(now, *last_reload_ + interval);
}

}  // namespace orvit::native_linux
