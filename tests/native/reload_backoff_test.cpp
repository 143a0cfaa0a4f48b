// The reload back-off of a page view whose web process ended.

#include "native/linux/reload_backoff.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvit::native_linux
