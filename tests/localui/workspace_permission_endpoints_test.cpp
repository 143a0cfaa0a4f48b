// The workspace, permission and accessibility-reset endpoints.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/wake_signal.hpp"
#include "localui/permission_endpoints.hpp"
#include "localui/workspace_endpoints.hpp"
#include "tests/localui/endpoint_fixture.hpp"

namespace orvit {
namespace {

using ::testing::ElementsAre;
using testing_support::LocalEndpointTest;

class WorkspaceEndpoints : public LocalEndpointTest {
 protected:
  std::vector<fake_cloud::RecordedRequest> bootstraps() const { return cloud_->requests_to("/api/mobile/bootstrap"); }
  void cloud_down() {
    // A port nothing listens on: the fake cloud's own, once it is gone.
    const std::string url = cloud_->url();
    cloud_.reset();
    rt_->config->with([&](DesktopConfig& c) { c.server_url = url; });
  }
};

TEST_F(WorkspaceEndpoints, SwitchStoresTheOrganizationAndLoadsItsWorkspace) {
  const auto res = call(localui::handle_workspace_switch, json{{"orgId", "  org_2 "}});
  EXPECT_EQ(body_of(res), ok());
  EXPECT_EQ(config().active_org_id, "org_2");
  EXPECT_EQ(DesktopConfig::load_from_dir(dir_).active_org_id, "org_2");
  ASSERT_EQ(bootstraps().size(), 1u);
  EXPECT_EQ(bootstraps()[0].header("X-Orvit-Org-Id"), "org_2");
  const auto s = full_state();
  EXPECT_FALSE(s.orgs.empty());
  EXPECT_EQ(s.workspace_active_org_id, "org_1");  // as the service answered
  EXPECT_EQ(s.user["email"], "test@example.com");
  EXPECT_EQ(take_ui_events("state").size(), 1u);

  // A blank, missing or non-string organization selects the personal workspace.
  for (const json& body : {json{{"orgId", "   "}}, json{{"orgId", 7}}, json::object(), json::array()}) {
    cloud_->clear_requests();
    EXPECT_EQ(body_of(call(localui::handle_workspace_switch, body)), ok());
    EXPECT_EQ(config().active_org_id, std::nullopt) << body.dump();
    ASSERT_EQ(bootstraps().size(), 1u);
    EXPECT_TRUE(bootstraps()[0].header("X-Orvit-Skip-Org")) << body.dump();
  }
}

TEST_F(WorkspaceEndpoints, WithTheCloudDownSwitchAnswersOkAndRefreshAnswers502) {
  rt_->state->with([](RuntimeMutableState& s) { s.orgs = {json{{"id", "kept"}}}; });
  cloud_down();
  EXPECT_EQ(body_of(call(localui::handle_workspace_switch, json{{"orgId", "org_3"}})), ok());
  EXPECT_EQ(config().active_org_id, "org_3");

  const auto res = call(localui::handle_workspace_refresh, std::nullopt);
  EXPECT_EQ(res.status, 502);
  const json body = body_of(res);
  ASSERT_TRUE(body.contains("error"));
  EXPECT_FALSE(body["error"].get<std::string>().empty());
  EXPECT_EQ(full_state().orgs, (std::vector<json>{json{{"id", "kept"}}}));
}

TEST_F(WorkspaceEndpoints, RefreshReplacesTheWorkspaceAndSignedOutSendsNothing) {
  EXPECT_EQ(body_of(call(localui::handle_workspace_refresh, std::nullopt)), ok());
  EXPECT_EQ(bootstraps().size(), 1u);
  EXPECT_FALSE(full_state().orgs.empty());
  EXPECT_EQ(take_ui_events("state").size(), 1u);

  cloud_->clear_requests();
  rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
  EXPECT_EQ(body_of(call(localui::handle_workspace_refresh, std::nullopt)), ok());
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_TRUE(take_ui_events("state").empty());
}

using PermissionEndpoints = LocalEndpointTest;

TEST_F(PermissionEndpoints, SettingsActionsOpenTheirSettingsAndEveryActionSyncs) {
  struct Case {
    json body;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{{"action", "request_mic"}}, {"request_mic_access()"}},
      {{{"action", "prompt_accessibility"}}, {R"(open_privacy_pane("accessibility"))"}},
      {{{"action", "open_accessibility_settings"}}, {R"(open_privacy_pane("accessibility"))"}},
      {{{"action", "reset_accessibility"}}, {}},
      {{{"action", "open_mic_settings"}}, {R"(open_privacy_pane("microphone"))"}},
      {{{"action", "open_system_audio_settings"}}, {R"(open_privacy_pane("system_audio"))"}},
      {{{"action", "Request_Mic"}}, {}},
      {{{"action", 1}}, {}},
      {json::array(), {}},
  };
  for (const auto& c : cases) {
    fake_native::take_calls();
    take_ui_events("state");
    EXPECT_EQ(body_of(call(localui::handle_permission_action, c.body)), ok());
    std::vector<std::string> calls;
    for (auto& line : fake_native::take_calls()) {
      if (!line.starts_with("set_") && !line.starts_with("accessibility_trusted") && !line.starts_with("mic_auth") &&
          !line.starts_with("system_audio_status")) {
        calls.push_back(line);
      }
    }
    EXPECT_EQ(calls, c.calls) << c.body.dump();
    EXPECT_EQ(take_ui_events("state").size(), 1u) << c.body.dump();
  }
}

// A settings program that does not start is the endpoint's error; the actions that open nothing still succeed.
TEST_F(PermissionEndpoints, ASettingsOpenerThatFailsIsAnError) {
  fake_native::Fixtures nothing_opens;
  nothing_opens.opener_started = false;
  fake_native::set_fixtures(nothing_opens);
  for (const char* action :
       {"prompt_accessibility", "open_accessibility_settings", "open_mic_settings", "open_system_audio_settings"}) {
    const auto res = call(localui::handle_permission_action, json{{"action", action}});
    EXPECT_EQ(res.status, 500) << action;
    EXPECT_EQ(body_of(res)["error"], "Could not open Settings") << action;
  }
  EXPECT_EQ(body_of(call(localui::handle_permission_action, json{{"action", "request_mic"}})), ok());
}

TEST_F(PermissionEndpoints, TheMeterTestKeepsTheStreamsWarmForSixSecondsOrAnswersTheEnginesError) {
  audio_->set_devices({});
  audio_->set_default_device(std::nullopt);
  auto res = call(localui::handle_permission_action, json{{"action", "test_audio_meters"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(body_of(res), (json{{"error", "No microphone input device detected"}}));
  EXPECT_FALSE(rt_->capture_streams_warm->load());
  EXPECT_FALSE(full_state().meter_test_until);
  EXPECT_TRUE(take_ui_events("state").empty());

  audio_->set_devices({audio::testing::i16_device(kMic, "Desk Mic")});
  audio_->set_default_device(kMic);
  const auto before = std::chrono::steady_clock::now();
  const std::uint64_t asleep = rt_->activity_wake->generation();
  res = call(localui::handle_permission_action, json{{"action", "test_audio_meters"}});
  EXPECT_EQ(body_of(res), ok());
  EXPECT_GT(rt_->activity_wake->generation(), asleep);  // the level loop wakes to show the meters
  EXPECT_TRUE(rt_->capture_streams_warm->load());
  const auto until = full_state().meter_test_until;
  ASSERT_TRUE(until);
  EXPECT_GE(*until, before + std::chrono::seconds(6));
  EXPECT_LE(*until, std::chrono::steady_clock::now() + std::chrono::seconds(6));
  EXPECT_EQ(audio_->playing_streams(kMic), 1u);
  rt_->audio->request_stream_release();
}

TEST_F(PermissionEndpoints, AccessibilityResetHasNothingToResetButSyncs) {
  fake_native::take_calls();
  EXPECT_EQ(body_of(call(localui::handle_reset_accessibility, std::nullopt)), ok());
  EXPECT_EQ(take_ui_events("state").size(), 1u);
}

}  // namespace
}  // namespace orvit
