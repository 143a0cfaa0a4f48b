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

bool WebProcessRecovery::on_ended(View view, Clock::time_point now) {
  if (view == View::kBanner) {
    banner_ended_ = true;
    return false;
  }
  if (view == View::kPill) {
    pill_ended_ = true;
    return false;
  }
  if (main_ended_) return false;  // already noted
  main_ended_ = true;
  main_reload_at_ = backoff_.on_terminated(now);
  start_up_deaths_ = starting_ ? start_up_deaths_ + 1 : 0;
  starting_ = false;
  if (stopped_ || start_up_deaths_ < kStartUpDeathsToStop) return false;
  stopped_ = true;
  return true;
}

WebProcessRecovery::Plan WebProcessRecovery::plan(Clock::time_point now, Shown shown, bool shown_on_request) {
  Plan out;
  const bool banner_waits = shown.banner && banner_ended_;
  const bool pill_waits = shown.pill && pill_ended_;
  if (main_ended_ && (shown.main || banner_waits || pill_waits)) {
    if (!shown_on_request && stopped_) return out;
    if (!shown_on_request && now < main_reload_at_) {
      out.ask_again_at = main_reload_at_;
      return out;
    }
    main_ended_ = false;
    starting_ = true;
    backoff_.on_reloaded(now);
    out.reload_main = true;
  }
  if (main_ended_) return out;  // a panel's new view waits for the main view's new web process
  if (banner_waits) {
    banner_ended_ = false;
    out.recreate_banner = true;
  }
  if (pill_waits) {
    pill_ended_ = false;
    out.recreate_pill = true;
  }
  return out;
}

}  // namespace orvit::native_linux
