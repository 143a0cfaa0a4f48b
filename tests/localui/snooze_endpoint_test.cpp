#include "localui/snooze_endpoint.hpp"

#include <gtest/gtest.h>

#include "localui/local_ui_router.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using testing_support::DesktopRuntimeTest;
using testing_support::take_events;

const DetectedCall kTelegram{"telegram", "Telegram", "Telegram", "Telegram Call", "coreaudio_process_input", false};

localui::LocalRequest with_token(const std::string& token) {
  localui::LocalRequest req;
  req.headers.add("x-orvit-desktop-token", token);
  return req;
}

TEST_F(DesktopRuntimeTest, SnoozeTakesTheOfferAndSilencesItsCall) {
  auto pages = rt_->events->subscribe();
  rt_->state->with([](RuntimeMutableState& s) { s.pending_detected_call = kTelegram; });

  const auto refused = localui::handle_meeting_snooze(*rt_, with_token("wrong"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "");
  EXPECT_TRUE(rt_->state->with([](const RuntimeMutableState& s) { return s.pending_detected_call.has_value(); }));
  EXPECT_TRUE(take_events(pages).empty());

  const auto res = localui::handle_meeting_snooze(*rt_, with_token(rt_->ui_token));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(*parse_json_strict(res.body), (json{{"ok", true}}));
  EXPECT_FALSE(rt_->state->with([](const RuntimeMutableState& s) { return s.pending_detected_call.has_value(); }));
  EXPECT_TRUE(rt_->call_detector->with([](const CallDetector& d) { return d.is_snoozed("telegram", now_epoch_ms()); }));
  auto events = take_events(pages);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "state");
  EXPECT_TRUE((*parse_json_strict(events[0].data))["detectedCall"].is_null());

  // Without an offer it still answers and broadcasts, and snoozes nothing.
  const auto again = localui::handle_meeting_snooze(*rt_, with_token(rt_->ui_token));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(take_events(pages).size(), 1u);
  EXPECT_FALSE(rt_->call_detector->with([](const CallDetector& d) { return d.is_snoozed("zoom", now_epoch_ms()); }));

  auto router = localui::build_local_ui_router(*rt_);
  EXPECT_EQ(router->match("POST", "/local-api/meeting/snooze").outcome, localui::Router::Match::Outcome::kFound);
}

}  // namespace
}  // namespace orvit
