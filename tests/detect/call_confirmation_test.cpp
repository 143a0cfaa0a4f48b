// CallDetector over time: confirmation, gaps, snoozes and their expiry, keep-alive, and snoozes that cover a
// browser call whose signature changes.

#include "detect/call_confirmation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/detect/call_test_snapshots.hpp"

namespace orvit {
namespace {

using detect_test::input;
using detect_test::Snap;

const EnvironmentSnapshot kNothing = Snap();

EnvironmentSnapshot telegram() { return Snap().client(input("ru.keepcoder.Telegram", "Telegram")).mic(); }
EnvironmentSnapshot zoom() { return Snap().client(input("us.zoom.xos", "zoom.us")).mic(); }
EnvironmentSnapshot chrome_with_title(const std::string& title) {
  return Snap().client(input("com.google.Chrome", "Google Chrome")).mic().title(title).window("Google Chrome", title);
}

// The signature reported at each tick, or "-" for none.
std::vector<std::string> run(CallDetector& detector,
                             const std::vector<std::pair<std::uint64_t, EnvironmentSnapshot>>& ticks,
                             std::uint64_t confirm_ms, const std::vector<std::string>& excluded = {}) {
  std::vector<std::string> seen;
  for (const auto& [now, snapshot] : ticks) {
    const auto call = detector.evaluate_with_confirmation(snapshot, excluded, confirm_ms, now);
    seen.push_back(call ? call->signature_key : "-");
  }
  return seen;
}

TEST(CallDetector, ReportsACallSeenWithoutGapForTheConfirmationTime) {
  CallDetector detector;
  EXPECT_EQ(run(detector, {{0, zoom()}, {1'250, zoom()}, {2'500, zoom()}, {3'750, zoom()}}, 1'500),
            (std::vector<std::string>{"-", "-", "zoom", "zoom"}));
  EXPECT_EQ(detector.confirmed_signature(), "zoom");
}

TEST(CallDetector, AGapRestartsTheTimer) {
  CallDetector detector;
  EXPECT_EQ(run(detector, {{0, zoom()}, {1'250, kNothing}, {2'500, zoom()}, {3'750, zoom()}, {4'000, zoom()}}, 1'500),
            (std::vector<std::string>{"-", "-", "-", "-", "zoom"}));
}

TEST(CallDetector, AnotherKindOfCallRestartsTheTimerButABrowserTitleChangeDoesNot) {
  CallDetector slack_then_zoom;
  const EnvironmentSnapshot slack = Snap().client(input("", "Slack")).mic();
  EXPECT_EQ(run(slack_then_zoom, {{0, slack}, {1'250, zoom()}, {2'500, zoom()}, {2'750, zoom()}}, 1'500),
            (std::vector<std::string>{"-", "-", "-", "zoom"}));

  CallDetector browser;
  EXPECT_EQ(run(browser,
                {{0, chrome_with_title("Inbox")},
                 {1'250, chrome_with_title("Meet - Weekly sync")},
                 {2'500, chrome_with_title("Meet - Weekly sync")}},
                1'500),
            (std::vector<std::string>{"-", "-", "google_meet"}));
  EXPECT_EQ(browser.candidate_signature(), "browser_meeting");  // the candidate keeps its first signature
}

TEST(CallDetector, ConfirmationZeroReportsAtOnceAndAClockGoingBackCountsNoTime) {
  CallDetector detector;
  EXPECT_EQ(run(detector, {{5'000, zoom()}}, 0), std::vector<std::string>{"zoom"});
  CallDetector backwards;
  EXPECT_EQ(run(backwards, {{5'000, zoom()}, {4'000, zoom()}, {6'499, zoom()}, {6'500, zoom()}}, 1'500),
            (std::vector<std::string>{"-", "-", "-", "zoom"}));
}

TEST(CallDetector, SnoozeSilencesTheCallFor45MinutesExactly) {
  CallDetector detector;
  EXPECT_EQ(detector.evaluate_with_snooze(telegram(), 1'000)->signature_key, "telegram");
  detector.snooze_signature("telegram", 1'500);
  EXPECT_EQ(detector.evaluate_with_snooze(telegram(), 3'000), std::nullopt);
  EXPECT_EQ(detector.evaluate_with_snooze(telegram(), 1'500 + kCallSnoozeMs - 1), std::nullopt);
  const auto again = detector.evaluate_with_snooze(telegram(), 1'500 + kCallSnoozeMs);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->suggested_title, "Telegram Voice Note");
}

TEST(CallDetector, SnoozeExpirySaturatesAndASecondSnoozeReplacesTheFirst) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  CallDetector detector;
  detector.snooze_signature("zoom", kMax - 10);
  EXPECT_TRUE(detector.is_snoozed("zoom", kMax - 1));
  detector.snooze_signature("zoom", 0);
  EXPECT_FALSE(detector.is_snoozed("zoom", kCallSnoozeMs));
}

TEST(CallDetector, TheEndOfTheCallLiftsItsSnoozeButAKeptAliveCallKeepsIt) {
  CallDetector detector;
  ASSERT_TRUE(detector.evaluate_with_snooze(zoom(), 0));
  detector.snooze_signature("zoom", 100);
  // The audio client is gone, the companion keeps Zoom going: still snoozed, still confirmed.
  const EnvironmentSnapshot companion = Snap().companion("CptHost");
  EXPECT_EQ(detector.evaluate_with_snooze(companion, 1'250), std::nullopt);
  // Excluded, the cascade finds nothing, but the companion still shows the call alive.
  EXPECT_EQ(detector.evaluate_with_confirmation(companion, {"zoom"}, 0, 2'500), std::nullopt);
  EXPECT_EQ(detector.confirmed_signature(), "zoom");
  EXPECT_TRUE(detector.is_snoozed("zoom", 2'500));
  // Nothing at all: the call is over, its snooze lifted; the next Zoom call is offered.
  EXPECT_EQ(detector.evaluate_with_snooze(kNothing, 3'750), std::nullopt);
  EXPECT_EQ(detector.confirmed_signature(), std::nullopt);
  EXPECT_FALSE(detector.is_snoozed("zoom", 3'750));
  EXPECT_EQ(detector.evaluate_with_snooze(zoom(), 5'000)->signature_key, "zoom");
}

TEST(CallDetector, ASnoozedBrowserCallStaysQuietWhenItsTabTitleChanges) {
  CallDetector detector;
  EXPECT_EQ(
      run(detector, {{0, chrome_with_title("Meet - Weekly sync")}, {1'500, chrome_with_title("Meet - Weekly sync")}},
          1'500),
      (std::vector<std::string>{"-", "google_meet"}));
  detector.snooze_signature("google_meet", 2'000);

  // "Not now", then the user switches tabs: the same call now reads "browser_meeting".
  std::vector<std::pair<std::uint64_t, EnvironmentSnapshot>> ticks;
  for (std::uint64_t t = 2'500; t < 20'000; t += 1'250) {
    ticks.emplace_back(t, chrome_with_title(t % 2'500 == 0 ? "Inbox" : "Meet - Weekly sync"));
  }
  for (const auto& seen : run(detector, ticks, 1'500)) EXPECT_EQ(seen, "-");
  // A Zoom call is another class: not covered by the browser snooze.
  EXPECT_FALSE(detector.is_snoozed("zoom", 20'000));

  // The call ends; a later browser call is offered after its confirmation.
  EXPECT_EQ(
      run(detector, {{21'000, kNothing}, {22'000, chrome_with_title("Inbox")}, {23'500, chrome_with_title("Inbox")}},
          1'500),
      (std::vector<std::string>{"-", "-", "browser_meeting"}));
}

}  // namespace
}  // namespace orvit
