// The reload back-off of a page view whose web process ended, and what the shell does after that end.

#include "native/linux/reload_backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvit::native_linux {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadBackoff::Clock;

TEST(ReloadBackoff, OnceEveryTwoSecondsThenEveryThirtyAfterThreeEndsInAMinute) {
  const Clock::time_point t0{};
  // Each step: the end's time (s after t0), the reload time it is given (s), and whether the reload runs then.
  struct Step {
    int end_s;
    int reload_at_s;
  };
  const Step steps[] = {
      {0, 0},      // the first end reloads at once
      {1, 2},      // a second end 1 s later waits for the 2 s spacing
      {30, 32},    // the third within a minute: 30 s after the last reload
      {40, 62},    // a fourth, still crashing
      {150, 150},  // a minute and more of quiet: at once again
      {151, 152},  // and back to the short spacing
  };
  ReloadBackoff backoff;
  for (const Step& step : steps) {
    const auto at = backoff.on_terminated(t0 + std::chrono::seconds(step.end_s));
    EXPECT_EQ(at, t0 + std::chrono::seconds(step.reload_at_s)) << "end at " << step.end_s << " s";
    backoff.on_reloaded(at);
  }
}

TEST(ReloadBackoff, AnEndWhileAReloadWaitsIsCountedButGivesTheSameTime) {
  const Clock::time_point t0{};
  ReloadBackoff backoff;
  backoff.on_reloaded(backoff.on_terminated(t0));
  EXPECT_EQ(backoff.on_terminated(t0 + 500ms), t0 + 2s);
  // The third end in a minute, before that reload ran: the spacing grows.
  EXPECT_EQ(backoff.on_terminated(t0 + 1s), t0 + 30s);
}

using View = WebProcessRecovery::View;
using Shown = WebProcessRecovery::Shown;

// The shared web process ends: all three views note it, as WebKit tells each of them.
bool all_end(WebProcessRecovery& recovery, Clock::time_point at) {
  bool stops = false;
  for (const View view : {View::kMain, View::kBanner, View::kPill}) stops = recovery.on_ended(view, at) || stops;
  return stops;
}

TEST(WebProcessRecovery, TheShownMainViewLoadsAtOnceAndAHiddenPanelOnlyWhenShownAfterIt) {
  const Clock::time_point t0{};
  WebProcessRecovery recovery;
  recovery.on_main_loaded();
  all_end(recovery, t0);
  // The main window shows, the panels are hidden: only the main page loads again.
  auto plan = recovery.plan(t0, Shown{.main = true}, false);
  EXPECT_TRUE(plan.reload_main);
  EXPECT_FALSE(plan.recreate_banner || plan.recreate_pill);
  recovery.on_main_loaded();
  EXPECT_FALSE(recovery.plan(t0 + 1s, Shown{.main = true}, false).reload_main);
  // The pill shows later: a new view for it, and the banner still waits.
  plan = recovery.plan(t0 + 5s, Shown{.main = true, .pill = true}, true);
  EXPECT_FALSE(plan.reload_main);
  EXPECT_TRUE(plan.recreate_pill);
  EXPECT_FALSE(plan.recreate_banner);
  EXPECT_FALSE(recovery.plan(t0 + 6s, Shown{.main = true, .pill = true}, true).recreate_pill);
}

TEST(WebProcessRecovery, WhileEverythingIsHiddenNothingLoadsUntilAPanelShowsThenTheMainViewFirst) {
  const Clock::time_point t0{};
  WebProcessRecovery recovery;
  recovery.on_main_loaded();
  all_end(recovery, t0);
  const auto idle = recovery.plan(t0, Shown{}, false);
  EXPECT_FALSE(idle.reload_main || idle.recreate_banner || idle.recreate_pill || idle.ask_again_at);
  // The banner shows with the main window hidden: the main page loads first so the banner's view joins its process.
  const auto plan = recovery.plan(t0 + 10s, Shown{.banner = true}, true);
  EXPECT_TRUE(plan.reload_main);
  EXPECT_TRUE(plan.recreate_banner);
  EXPECT_FALSE(plan.recreate_pill);
}

TEST(WebProcessRecovery, TheBackOffHoldsTheShownMainViewButNotAPresentedWindowOrAShownPanel) {
  const Clock::time_point t0{};
  WebProcessRecovery recovery;
  const Shown main_only{.main = true};
  // Ends after the page loaded: the first reloads at once, the second 2 s after it, the third (in a minute) 30 s.
  recovery.on_main_loaded();
  all_end(recovery, t0);
  EXPECT_TRUE(recovery.plan(t0, main_only, false).reload_main);
  recovery.on_main_loaded();
  all_end(recovery, t0 + 1s);
  auto plan = recovery.plan(t0 + 1s, main_only, false);
  EXPECT_FALSE(plan.reload_main);
  EXPECT_EQ(plan.ask_again_at, t0 + 2s);
  EXPECT_TRUE(recovery.plan(t0 + 2s, main_only, false).reload_main);
  recovery.on_main_loaded();
  all_end(recovery, t0 + 3s);
  plan = recovery.plan(t0 + 3s, main_only, false);
  EXPECT_FALSE(plan.reload_main);
  EXPECT_EQ(plan.ask_again_at, t0 + 32s);
  const Clock::time_point at = t0 + 3s;
  // The user presents the window: at once.
  plan = recovery.plan(at, main_only, true);
  EXPECT_TRUE(plan.reload_main);
  EXPECT_FALSE(plan.recreate_pill);
  // Once more while the window is hidden and the pill is shown on request: at once too, with the pill's new view.
  recovery.on_main_loaded();
  all_end(recovery, at + 1s);
  plan = recovery.plan(at + 1s, Shown{.pill = true}, true);
  EXPECT_TRUE(plan.reload_main);
  EXPECT_TRUE(plan.recreate_pill);
}

TEST(WebProcessRecovery, RepeatedDeathsAtStartUpStopTheReloadsOnceUntilAPageLoads) {
  const Clock::time_point t0{};
  WebProcessRecovery recovery;
  const Shown main_only{.main = true};
  std::vector<int> stops;
  Clock::time_point at = t0;
  // The web process dies before the main page ever loads, again and again.
  for (int death = 1; death <= 6; ++death, at += 1min) {
    if (all_end(recovery, at)) stops.push_back(death);
    recovery.plan(at, main_only, false);
  }
  EXPECT_EQ(stops, std::vector<int>{WebProcessRecovery::kStartUpDeathsToStop});
  EXPECT_TRUE(recovery.stopped());
  const auto idle = recovery.plan(at, main_only, false);
  EXPECT_FALSE(idle.reload_main || idle.ask_again_at);
  // A presented window still tries; a page that loads ends the stop.
  EXPECT_TRUE(recovery.plan(at, main_only, true).reload_main);
  recovery.on_main_loaded();
  EXPECT_FALSE(recovery.stopped());
  // Deaths after the page loaded are not start-up deaths, however many.
  for (int death = 0; death < 6; ++death) {
    at += 1min;
    EXPECT_FALSE(all_end(recovery, at));
    EXPECT_TRUE(recovery.plan(at, main_only, false).reload_main) << death;
    recovery.on_main_loaded();
  }
}

}  // namespace
}  // namespace orvit::native_linux
