// POST /local-api/dictation/action and POST /local-api/open-web, and the token check of every endpoint of the
// settings, workspace, permission, dictation and system group.

#include "localui/dictation_endpoint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/dictation_pills.hpp"
#include "localui/local_ui_router.hpp"
#include "localui/permission_endpoints.hpp"
#include "localui/settings_endpoint.hpp"
#include "localui/workspace_endpoints.hpp"
#include "tests/localui/endpoint_fixture.hpp"

namespace orvit {
namespace {

using testing_support::eventually;
using testing_support::LocalEndpointTest;

class DictationEndpoint : public LocalEndpointTest {
 protected:
  void SetUp() override {
    LocalEndpointTest::SetUp();
    fake_native::Fixtures f;
    f.clipboard_text = "before";
    fake_native::set_fixtures(f);
    rt_->wall_clock = [] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    };
  }
  localui::HttpResponse action(json body) { return call(localui::handle_dictation_action, std::move(body)); }
};

TEST_F(DictationEndpoint, StartTestIsAHandsFreeSandboxCaptureThatCommitShowsOnThePage) {
  EXPECT_EQ(body_of(action({{"action", "start_test"}})), ok());
  EXPECT_EQ(machine_state(), HotkeyState(HotkeyState::HandsFreeLatched{std::nullopt, 1'700'000'000'123}));
  EXPECT_EQ(full_state().pill, dictation::listening_pill(true));
  speak(16'000);

  EXPECT_EQ(body_of(action({{"action", "commit"}})), ok());
  EXPECT_TRUE(machine_state().is<HotkeyState::Idle>());
  const auto events = wait_ui_events("dictation");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, R"({"pasted":true,"sandboxOnly":true,"text":"Hello from the fake cloud."})");
  EXPECT_EQ(fake_native::clipboard_text(), "before");
}

TEST_F(DictationEndpoint, CancelEndsTheCaptureAndIdlesTheMachine) {
  action({{"action", "start_test"}});
  EXPECT_EQ(body_of(action({{"action", "cancel"}})), ok());
  EXPECT_TRUE(machine_state().is<HotkeyState::Idle>());
  EXPECT_FALSE(full_state().pill.visible);
  EXPECT_FALSE(rt_->audio->flags().dictation_capturing.load());
  EXPECT_TRUE(dictation_requests().empty());
}

TEST_F(DictationEndpoint, CopyAndReinsertPutTheTextOnTheClipboard) {
  fake_native::take_calls();
  for (const json& body : {json{{"action", "copy"}}, json{{"action", "copy"}, {"text", 5}},
                           json{{"action", "reinsert"}}, json{{"action", "Copy"}, {"text", "x"}}, json::array()}) {
    EXPECT_EQ(body_of(action(body)), ok()) << body.dump();
  }
  EXPECT_TRUE(fake_native::take_calls().empty());
  EXPECT_EQ(fake_native::clipboard_text(), "before");
  EXPECT_TRUE(take_ui_events("dictation").empty());

  action({{"action", "copy"}, {"text", "first"}});
  EXPECT_EQ(fake_native::clipboard_text(), "first");
  EXPECT_TRUE(take_ui_events("dictation").empty());

  action({{"action", "reinsert"}, {"text", "again \"quoted\""}});
  EXPECT_EQ(fake_native::clipboard_text(), "again \"quoted\"");
  const auto events = take_ui_events("dictation");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, R"({"pasted":true,"sandboxOnly":true,"text":"again \"quoted\""})");

  // Without a clipboard the event still goes out.
  fake_native::Fixtures none;
  none.clipboard_available = false;
  fake_native::set_fixtures(none);
  EXPECT_EQ(body_of(action({{"action", "reinsert"}, {"text", "t"}})), ok());
  EXPECT_EQ(take_ui_events("dictation").size(), 1u);
}

TEST_F(DictationEndpoint, OpenWebNeverLetsThePathChangeTheHost) {
  rt_->config->with([](DesktopConfig& c) { c.server_url = "cloud.orvit.example/"; });
  struct Case {
    json body;
    std::string opened;
  };
  const Case cases[] = {
      {json::object(), "https://cloud.orvit.example/"},
      {{{"path", nullptr}}, "https://cloud.orvit.example/"},
      {{{"path", "/x"}}, "https://cloud.orvit.example/x"},
      {{{"path", "@evil.example"}}, "https://cloud.orvit.example/@evil.example"},
      {{{"path", ".evil.example"}}, "https://cloud.orvit.example/.evil.example"},
      {{{"path", "dashboard"}}, "https://cloud.orvit.example/dashboard"},
      {{{"path", ""}}, "https://cloud.orvit.example/"},
  };
  for (const auto& c : cases) {
    fake_native::take_calls();
    EXPECT_EQ(body_of(call(localui::handle_open_web, c.body)), ok());
    EXPECT_EQ(fake_native::take_calls(), std::vector<std::string>{"open_url(" + json(c.opened).dump() + ")"})
        << c.body.dump();
  }
}

TEST_F(LocalEndpointTest, EveryEndpointRefusesAMissingOrWrongTokenWithNoEffect) {
  rt_->state->with([](RuntimeMutableState& s) { s.recording_banner_dismissed = true; });
  const DesktopConfig before = config();
  fake_native::take_calls();
  struct Case {
    CoroutineHandler handler;
    json body;
  };
  const Case cases[] = {
      {localui::handle_update_config, {{"dictationLanguage", "xx"}, {"showFloatingRecordingBar", true}}},
      {localui::handle_workspace_switch, {{"orgId", "org_2"}}},
      {localui::handle_workspace_refresh, json::object()},
      {localui::handle_permission_action, {{"action", "test_audio_meters"}}},
      {localui::handle_permission_action, {{"action", "open_mic_settings"}}},
      {localui::handle_reset_accessibility, json::object()},
      {localui::handle_dictation_action, {{"action", "start_test"}}},
      {localui::handle_dictation_action, {{"action", "reinsert"}, {"text", "t"}}},
      {localui::handle_open_web, {{"path", "/x"}}},
  };
  for (const auto& c : cases) {
    for (const bool wrong : {false, true}) {
      localui::LocalRequest request;
      if (wrong) request.headers.add("x-orvit-desktop-token", rt_->ui_token + "0");
      request.json_body = c.body;
      const auto res = async_->block_on(c.handler(*rt_, std::move(request)));
      EXPECT_EQ(res.status, 403) << c.body.dump();
      EXPECT_EQ(res.body, "") << c.body.dump();
    }
  }
  EXPECT_EQ(config(), before);
  EXPECT_TRUE(full_state().recording_banner_dismissed);
  EXPECT_TRUE(fake_native::take_calls().empty());
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_TRUE(testing_support::take_events(*events_).empty());
  EXPECT_FALSE(rt_->capture_streams_warm->load());
  EXPECT_EQ(audio_->streams_built(), 0u);
}

TEST_F(LocalEndpointTest, TheRoutesAreRegisteredWithTheirBodies) {
  const auto router = localui::build_local_ui_router(*rt_);
  struct Case {
    const char* path;
    localui::BodyKind body;
  };
  const Case cases[] = {
      {"/local-api/config", localui::BodyKind::kJson},
      {"/local-api/workspace/switch", localui::BodyKind::kJson},
      {"/local-api/workspace/refresh", localui::BodyKind::kNone},
      {"/local-api/permissions/action", localui::BodyKind::kJson},
      {"/local-api/permissions/reset-accessibility", localui::BodyKind::kNone},
      {"/local/permissions/reset-accessibility", localui::BodyKind::kNone},
      {"/local-api/dictation/action", localui::BodyKind::kJson},
      {"/local-api/open-web", localui::BodyKind::kJson},
  };
  for (const auto& c : cases) {
    const auto match = router->match("POST", c.path);
    ASSERT_EQ(match.outcome, localui::Router::Match::Outcome::kFound) << c.path;
    EXPECT_EQ(match.route->spec.body, c.body) << c.path;
    EXPECT_EQ(match.route->spec.query, localui::QueryKind::kNone) << c.path;
    EXPECT_EQ(router->match("GET", c.path).outcome, localui::Router::Match::Outcome::kMethodNotAllowed) << c.path;
  }
}

}  // namespace
}  // namespace orvit
