// POST /local-api/config: the table of keys, what it refuses, the failed save and what follows the update; the
// error status of any other save that failed.

#include "localui/settings_endpoint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "localui/auth_endpoints.hpp"
#include "localui/import_endpoint.hpp"
#include "localui/meeting_endpoints.hpp"
#include "localui/workspace_endpoints.hpp"
#include "meetings/workspace_tasks.hpp"
#include "runtime/cached_workspace.hpp"
#include "runtime/config_json.hpp"
#include "tests/localui/endpoint_fixture.hpp"
#include "tests/localui/import_fixture.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/temp_dir/read_only_dir.hpp"

namespace orvit {
namespace {

using fake_cloud::FakeReply;
using testing_support::eventually;
using testing_support::LocalEndpointTest;

class ConfigEndpoint : public LocalEndpointTest {
 protected:
  DesktopConfig signed_in_defaults() const {
    DesktopConfig c;
    c.server_url = cloud_->url();
    c.session_token = "tok_test";
    return c;
  }
};

TEST_F(ConfigEndpoint, EachKeyByItsRuleInMemoryAndInTheFile) {
  using Change = std::function<void(DesktopConfig&)>;
  struct Case {
    json body;
    Change before;  // the settings before the update (from the defaults)
    Change after;   // what the update changes
  };
  const Change none = [](DesktopConfig&) {};
  const Change detection_off = [](DesktopConfig& c) {
    c.call_detection_mode = CallDetectionMode::Off;
    c.call_detection_enabled = false;
    c.auto_record_detected_calls = false;
  };
  const Case cases[] = {
      {{{"callDetectionMode", "off"}}, none, detection_off},
      {{{"callDetectionMode", "off"}, {"callDetectionEnabled", true}},
       none,
       [](DesktopConfig& c) {
         c.call_detection_mode = CallDetectionMode::Off;
         c.auto_record_detected_calls = false;
       }},
      {{{"callDetectionMode", "ask_popup"}},
       none,
       [](DesktopConfig& c) {
         c.call_detection_mode = CallDetectionMode::AskPopup;
         c.auto_record_detected_calls = false;
       }},
      {{{"callDetectionMode", "ASK_POPUP"}},
       detection_off,
       [](DesktopConfig& c) {
         c.call_detection_mode = CallDetectionMode::AutoRecord;
         c.call_detection_enabled = true;
         c.auto_record_detected_calls = true;
       }},
      {{{"callDetectionEnabled", false}}, none, [](DesktopConfig& c) { c.call_detection_enabled = false; }},
      {{{"detectionConfirmMs", 100}}, none, [](DesktopConfig& c) { c.detection_confirm_ms = 500; }},
      {{{"detectionConfirmMs", 45000}}, none, [](DesktopConfig& c) { c.detection_confirm_ms = 30000; }},
      {{{"detectionConfirmMs", 2500}}, none, [](DesktopConfig& c) { c.detection_confirm_ms = 2500; }},
      {{{"detectionConfirmMs", -5}}, none, none},
      {{{"detectionConfirmMs", 2.5}}, none, none},
      {{{"detectionConfirmMs", "2500"}}, none, none},
      {{{"excludedApps", {"  Zoom ", "", 7, "Teams", "Zoom"}}},
       none,
       [](DesktopConfig& c) {
         c.excluded_apps = {"Zoom", "Teams", "Zoom"};
       }},
      {{{"excludedApps", "Zoom"}}, none, none},
      {{{"preferredMicDevice", "  USB Mic  "}}, none, [](DesktopConfig& c) { c.preferred_mic_device = "USB Mic"; }},
      {{{"preferredMicDevice", nullptr}},
       [](DesktopConfig& c) { c.preferred_mic_device = "Old"; },
       [](DesktopConfig& c) { c.preferred_mic_device.reset(); }},
      {{{"preferredMicDevice", "   "}},
       [](DesktopConfig& c) { c.preferred_mic_device = "Old"; },
       [](DesktopConfig& c) { c.preferred_mic_device.reset(); }},
      {{{"preferredMicDevice", 5}},
       [](DesktopConfig& c) { c.preferred_mic_device = "Old"; },
       [](DesktopConfig& c) { c.preferred_mic_device.reset(); }},
      {{{"hotkey", "chord_space"}}, none, [](DesktopConfig& c) { c.hotkey = HotkeyTrigger::ChordSpace; }},
      {{{"hotkey", "mouse_side_button"}}, none, [](DesktopConfig& c) { c.hotkey = HotkeyTrigger::MouseSideButton; }},
      {{{"hotkey", "Chord_Space"}},
       [](DesktopConfig& c) { c.hotkey = HotkeyTrigger::ChordSpace; },
       [](DesktopConfig& c) { c.hotkey = HotkeyTrigger::FnOrRightAlt; }},
      {{{"dictationTapMode", "hold_only"}},
       none,
       [](DesktopConfig& c) { c.dictation_tap_mode = DictationTapMode::HoldOnly; }},
      {{{"dictationTapMode", "hold_and_double_tap"}},
       none,
       [](DesktopConfig& c) { c.dictation_tap_mode = DictationTapMode::HoldAndDoubleTap; }},
      {{{"dictationTapMode", " hold_only"}},
       [](DesktopConfig& c) { c.dictation_tap_mode = DictationTapMode::HoldOnly; },
       [](DesktopConfig& c) { c.dictation_tap_mode = DictationTapMode::HoldOrSingleTapLatch; }},
      {{{"dictationLanguage", " de "}, {"dictationStyle", "  "}},
       none,
       [](DesktopConfig& c) {
         c.dictation_language = "de";
         c.dictation_style = "";
       }},
      {{{"meetingMode", "  ULTIMATE "}}, none, [](DesktopConfig& c) { c.meeting_mode = "ultra"; }},
      {{{"meetingMode", "3X"}}, none, [](DesktopConfig& c) { c.meeting_mode = "ultra"; }},
      {{{"meetingMode", "pro"}},
       [](DesktopConfig& c) { c.meeting_mode = "ultra"; },
       [](DesktopConfig& c) { c.meeting_mode = "flagship"; }},
      {{{"stereoDualBusMeetings", false},
        {"showFloatingRecordingBar", false},
        {"autoInjectText", false},
        {"saveDictationsToVault", true},
        {"pauseMediaDuringDictation", true},
        {"minimizeToTrayOnClose", false}},
       none,
       [](DesktopConfig& c) {
         c.stereo_dual_bus_meetings = false;
         c.show_floating_recording_bar = false;
         c.auto_inject_text = false;
         c.save_dictations_to_vault = true;
         c.pause_media_during_dictation = true;
         c.minimize_to_tray_on_close = false;
       }},
      {{{"autoInjectText", "false"}, {"saveDictationsToVault", 1}}, none, none},
      {{{"serverUrl", "   "}}, none, none},
      {{{"serverUrl", "  " + cloud_->url() + "/base/ "}},
       none,
       [&](DesktopConfig& c) { c.server_url = cloud_->url() + "/base/"; }},
      {{{"sessionToken", "stolen"},
        {"apiKey", "k"},
        {"userEmail", "x@example.com"},
        {"userName", "X"},
        {"activeOrgId", "org_9"},
        {"autoRecordDetectedCalls", false},
        {"unknownKey", 1}},
       none,
       none},
  };
  for (const auto& c : cases) {
    DesktopConfig before = signed_in_defaults();
    c.before(before);
    rt_->config->with([&](DesktopConfig& cfg) { cfg = before; });
    DesktopConfig expected = before;
    c.after(expected);

    const auto res = call(localui::handle_update_config, c.body);
    EXPECT_EQ(res.status, 200) << c.body.dump();
    EXPECT_EQ(body_of(res), ok());
    EXPECT_EQ(to_json(config()), to_json(expected)) << c.body.dump();
    EXPECT_EQ(to_json(DesktopConfig::load_from_dir(dir_)), to_json(expected)) << c.body.dump();
  }
}

// The server URL is where the session goes with every request: only an http or https URL with a host is taken,
// and a new origin (scheme, host or port) signs out before any request can reach it.
TEST_F(ConfigEndpoint, AServerUrlThatIsNoHttpUrlIsRefusedAndNothingIsSaved) {
  const std::string refused[] = {
      "orvit.example",      "ftp://orvit.example", "javascript:alert(1)",   "http://",
      "https:///path",      "http://a b.example",  "HTTPS://orvit.example", "file:///etc/passwd",
      "http//orvit.example"};
  for (const auto& url : refused) {
    const auto res = call(localui::handle_update_config, json{{"serverUrl", url}, {"dictationLanguage", "fr"}});
    EXPECT_EQ(res.status, 400) << url;
    EXPECT_EQ(body_of(res), (json{{"error", "Server URL must start with http:// or https://"}})) << url;
    EXPECT_EQ(config().server_url, cloud_->url()) << url;
    EXPECT_EQ(config().dictation_language, "auto") << url;
    EXPECT_EQ(config().session_token, fake_cloud::FakeCloudServer::kTestToken) << url;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
}

TEST_F(ConfigEndpoint, ANewServerOriginSignsOutBeforeTheUrlIsUsed) {
  auto other = fake_cloud::FakeCloudServer::start();
  struct Case {
    std::string url;
    bool signs_out;
  };
  const std::string port = cloud_->url().substr(cloud_->url().rfind(':') + 1);
  const Case cases[] = {
      {cloud_->url() + "/", false},
      {"  " + cloud_->url() + "/api/base ", false},
      {"https://127.0.0.1:" + port, true},  // scheme
      {"http://localhost:" + port, true},   // host
      {other->url(), true},                 // port
  };
  for (const auto& c : cases) {
    rt_->config->with([&](DesktopConfig& cfg) {
      cfg = signed_in_defaults();
      cfg.api_key = "orv_key";
      cfg.user_email = "a@example.com";
      cfg.active_org_id = "org_1";
    });
    rt_->state->with([](RuntimeMutableState& s) {
      s.orgs = {json{{"id", "org_1"}}};
      s.status_banner.reset();
    });
    const auto res = call(localui::handle_update_config, json{{"serverUrl", c.url}});
    ASSERT_EQ(res.status, 200) << c.url << body_of(res);
    for (const DesktopConfig& cfg : {config(), DesktopConfig::load_from_dir(dir_)}) {
      EXPECT_EQ(cfg.is_authenticated(), !c.signs_out) << c.url;
      EXPECT_EQ(cfg.api_key.has_value(), !c.signs_out) << c.url;
      EXPECT_EQ(cfg.user_email.has_value(), !c.signs_out) << c.url;
      EXPECT_EQ(cfg.active_org_id.has_value(), !c.signs_out) << c.url;
    }
    EXPECT_EQ(rt_->state->with([](const RuntimeMutableState& s) { return s.orgs.empty(); }), c.signs_out) << c.url;
    if (c.signs_out) {
      ASSERT_TRUE(state().status_banner) << c.url;
      EXPECT_EQ(state().status_banner->message, "Signed out: the server changed");
      EXPECT_EQ(rt_->build_state_json()["authenticated"], false);
    } else {
      EXPECT_FALSE(state().status_banner) << c.url;
    }
  }

  // The new server never sees the session: a refresh after the change sends nothing signed.
  EXPECT_EQ(config().normalized_server_url(), other->url());
  call(localui::handle_workspace_refresh, std::nullopt);
  for (const auto& request : other->requests()) {
    EXPECT_FALSE(request.header("Authorization")) << request.path;
  }
  EXPECT_TRUE(other->requests().empty());
}

// A workspace load sent to the old server comes back after a change of server (or a sign-out): the signed-out
// runtime keeps neither its workspace nor its account, whether the page's refresh, a switch, the bootstrap after
// a sign-in or the reload after a file import sent it.
TEST_F(ConfigEndpoint, AWorkspaceLoadInFlightWhenTheServerChangesStoresNothing) {
  auto other = fake_cloud::FakeCloudServer::start();
  const json old_workspace = {{"orgs", json::array({{{"id", "org_old"}}})},
                              {"transcripts", json::array({{{"id", "t_old"}}})},
                              {"activeOrgId", "org_old"},
                              {"user", {{"email", "old@example.com"}, {"name", "Old"}}}};
  const std::function<void()> loads[] = {
      [&] { call(localui::handle_workspace_refresh, std::nullopt); },
      [&] {
        call(localui::handle_workspace_switch, json{{"orgId", "org_old"}});
      },
      [&] { async_->block_on(workspace_bootstrap_task(*rt_, rt_->config->copy(), nullptr)); },
      [&] {
        using localui::fixtures::Part;
        localui::LocalRequest import;
        import.method = "POST";
        import.headers.add("x-orvit-desktop-token", rt_->ui_token);
        import.content_type = std::string(localui::fixtures::kMultipartType);
        const std::string body = localui::fixtures::multipart_body({Part{"file", "call.wav", "RIFF", "audio/wav"}});
        import.body_reader = std::make_shared<localui::fixtures::PiecesBody>(std::vector{body}, std::nullopt);
        EXPECT_EQ(async_->block_on(localui::handle_upload_file(*rt_, std::move(import))).status, 200);
      },
  };
  const std::function<void()> changes[] = {
      [&] {
        EXPECT_EQ(call(localui::handle_update_config, json{{"serverUrl", other->url()}}).status, 200);
      },
      [&] { EXPECT_EQ(call(localui::handle_logout, std::nullopt).status, 200); },
  };
  for (std::size_t i = 0; i < std::size(loads) * std::size(changes); ++i) {
    const auto& load = loads[i % std::size(loads)];
    const auto& change = changes[i / std::size(loads)];
    SCOPED_TRACE(i);
    rt_->config->with([&](DesktopConfig& cfg) { cfg = signed_in_defaults(); });
    rt_->state->with([](RuntimeMutableState& s) { replace_cached_workspace(s, cloud::WorkspaceBootstrap{}); });
    FakeReply held = FakeReply::json(200, old_workspace);
    held.head_gate = std::make_shared<fake_cloud::ReplyGate>();
    cloud_->override_next("GET", "/api/mobile/bootstrap", held);
    const auto asked = cloud_->requests_to("/api/mobile/bootstrap").size();
    std::thread in_flight(load);
    ASSERT_TRUE(eventually([&] { return cloud_->requests_to("/api/mobile/bootstrap").size() > asked; }));
    change();
    held.head_gate->open = true;
    in_flight.join();

    const auto s = rt_->state->copy();
    EXPECT_TRUE(s.orgs.empty());
    EXPECT_TRUE(s.transcripts.empty());
    EXPECT_FALSE(s.workspace_active_org_id);
    EXPECT_TRUE(s.user.is_null());
    for (const DesktopConfig& cfg : {config(), DesktopConfig::load_from_dir(dir_)}) {
      EXPECT_FALSE(cfg.is_authenticated());
      EXPECT_FALSE(cfg.user_email);
      EXPECT_FALSE(cfg.user_name);
    }
    EXPECT_EQ(rt_->build_state_json()["authenticated"], false);
  }
}

TEST_F(ConfigEndpoint, ABodyThatIsNoObjectIsRefusedAndAnEmptyOneSavesAndSyncs) {
  for (const json& body : {json::array({1}), json("x"), json(nullptr), json(3)}) {
    const auto res = call(localui::handle_update_config, body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(body_of(res), (json{{"error", "Expected JSON object"}}));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
  EXPECT_TRUE(take_ui_events("state").empty());

  EXPECT_EQ(body_of(call(localui::handle_update_config, json::object())), ok());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config.json"));
  EXPECT_EQ(take_ui_events("state").size(), 1u);
}

// On a read-only (or full) data directory the change holds for this run, but the answer says it was not saved, and
// no temporary is left behind.
TEST_F(ConfigEndpoint, AFailedSaveAnswersTheErrorAndKeepsTheChangeForThisRun) {
  testing_support::ReadOnlyDirectory read_only(dir_);
  ASSERT_TRUE(read_only.creates_fail()) << "the data directory could not be made read-only";
  auto res = call(localui::handle_update_config, json{{"dictationLanguage", "fr"}});
  EXPECT_EQ(res.status, 500);
  const json answer = body_of(res);
  ASSERT_TRUE(answer["error"].is_string()) << answer;
  EXPECT_THAT(answer["error"].get<std::string>(),
              ::testing::StartsWith("Settings not saved: Failed writing config.json ("));
  EXPECT_EQ(config().dictation_language, "fr");
  EXPECT_EQ(rt_->build_state_json()["config"]["dictationLanguage"], "fr");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

// A sign-in, or a settings change made elsewhere, whose save failed shows the error in the status line.
TEST_F(ConfigEndpoint, AnySaveThatFailedSetsTheErrorStatus) {
  testing_support::ReadOnlyDirectory read_only(dir_);
  ASSERT_TRUE(read_only.creates_fail()) << "the data directory could not be made read-only";
  const std::function<void()> saves[] = {
      [&] {
        rt_->apply_authenticated_session(AuthenticatedSession{"tok_new", std::nullopt, std::nullopt, std::nullopt});
      },
      [&] {
        call(localui::handle_banner_hide, json{{"always", true}});
      },
  };
  for (const auto& save : saves) {
    rt_->state->with([](RuntimeMutableState& s) { s.status_banner.reset(); });
    save();
    const auto status = state().status_banner;
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->is_error);
    EXPECT_THAT(status->message, ::testing::StartsWith("Settings not saved: Failed writing config.json ("));
  }
  EXPECT_EQ(config().session_token, "tok_new");
  EXPECT_FALSE(config().show_floating_recording_bar);
}

TEST_F(ConfigEndpoint, TheUpdateReachesTheBannerTheHotkeyMachineAndTheShell) {
  const auto dismissed = [&] {
    return rt_->state->with([](const RuntimeMutableState& s) {
      return std::pair(s.recording_banner_dismissed, s.upload_banner_dismissed);
    });
  };
  rt_->state->with([](RuntimeMutableState& s) { s.recording_banner_dismissed = s.upload_banner_dismissed = true; });
  rt_->hotkey_fsm->with([](HotkeyFsm& m) { m.state = HotkeyState::Holding{5}; });
  fake_native::take_calls();

  call(localui::handle_update_config, json{{"showFloatingRecordingBar", false}, {"dictationTapMode", "hold_only"}});
  EXPECT_EQ(dismissed(), std::pair(true, true));
  const HotkeyFsm machine = rt_->hotkey_fsm->copy();
  EXPECT_EQ(machine.mode, DictationTapMode::HoldOnly);
  EXPECT_EQ(machine.state, HotkeyState(HotkeyState::Holding{5}));  // the press in progress goes on
  EXPECT_THAT(fake_native::take_calls(), ::testing::Not(::testing::Contains(::testing::HasSubstr("minimize"))));

  call(localui::handle_update_config, json{{"showFloatingRecordingBar", true}, {"minimizeToTrayOnClose", false}});
  EXPECT_EQ(dismissed(), std::pair(false, false));
  EXPECT_THAT(fake_native::take_calls(), ::testing::Contains("set_minimize_on_close(false)"));
}

}  // namespace
}  // namespace orvit
