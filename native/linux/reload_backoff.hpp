#pragma once
// When the pages may load again after their web process ended (a crash, or the process went over its memory
// limit): at most once every 2 s, and once every 30 s while there have been three such ends or more within the last
// minute, so a page that crashes its process at once is not reloaded in a tight loop. Pure; one per shell.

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

// What the windowed shell does after its pages' web process ended. The three page views share one web process, so
// its end leaves all three empty. The main view loads its page again when it shows (at once, or when the back-off
// allows) and, while it is hidden, only when it is presented or a panel is shown; a hidden panel gets a new view
// only when it is next shown, made after the main view's reload so that it runs in the main view's new web process.
// A panel shown or the main window presented does not wait for the back-off. When the web process dies during the
// main page's start-up (before the page finished loading) kStartUpDeathsToStop times in a row, the shell stops
// loading pages again by itself (until a page loads); a shown panel or a presented window still tries again. Pure; one
// per shell.
class WebProcessRecovery {
 public:
  using Clock = ReloadBackoff::Clock;
  static constexpr int kStartUpDeathsToStop = 3;

  enum class View { kMain, kBanner, kPill };
  struct Shown {
    bool main = false;
    bool banner = false;
    bool pill = false;
  };
  // What to do now: load the main page again (first), make new views for the panels, and when to ask again.
  struct Plan {
    bool reload_main = false;
    bool recreate_banner = false;
    bool recreate_pill = false;
    std::optional<Clock::time_point> ask_again_at;
  };

  // The web process of `view` ended at `now`. True when this end stops the reloads (to be said once).
  bool on_ended(View view, Clock::time_point now);
  // The main page finished loading: its web process is past its start-up.
  void on_main_loaded() {
    starting_ = false;
    start_up_deaths_ = 0;
    stopped_ = false;
  }
  // What to do at `now` with the views `shown`; `shown_on_request` when a panel was just shown or the main window
  // presented (which beats the back-off and a stop).
  Plan plan(Clock::time_point now, Shown shown, bool shown_on_request);

  bool stopped() const { return stopped_; }

 private:
  ReloadBackoff backoff_;
  bool main_ended_ = false;
  bool banner_ended_ = false;
  bool pill_ended_ = false;
  Clock::time_point main_reload_at_{};
  bool starting_ = true;  // the main page has not finished loading since its web process started
  int start_up_deaths_ = 0;
  bool stopped_ = false;
};

}  // namespace orvit::native_linux
