#include "runtime/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/files.hpp"
#include "runtime/config_json.hpp"
#include "tests/support/hostile_files/hostile_files.hpp"
#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;
using testing_support::write_file;

using ConfigLoad = ScratchDir;

struct LoadCase {
  const char* name;
  std::string file;                            // empty: no file at all
  std::function<void(DesktopConfig&)> expect;  // applied to the defaults
};

// Every file that breaks one rule carries a session token too, so a test sees that nothing of it survived.
const std::vector<LoadCase>& load_cases() {
  static const std::vector<LoadCase> cases = {
      {"no file", "", [](DesktopConfig&) {}},
      {"empty object", "{}", [](DesktopConfig&) {}},
      {"only serverUrl", R"({"serverUrl":"https://example.org"})",
       [](DesktopConfig& c) { c.server_url = "https://example.org"; }},
      {"confirm below range", R"({"detectionConfirmMs":100})", [](DesktopConfig& c) { c.detection_confirm_ms = 500; }},
      {"confirm zero", R"({"detectionConfirmMs":0})", [](DesktopConfig& c) { c.detection_confirm_ms = 500; }},
      {"confirm above range", R"({"detectionConfirmMs":60000})",
       [](DesktopConfig& c) { c.detection_confirm_ms = 30000; }},
      {"confirm at u64 max", R"({"detectionConfirmMs":18446744073709551615})",
       [](DesktopConfig& c) { c.detection_confirm_ms = 30000; }},
      {"nulls where allowed, unknown keys ignored",
       R"({"sessionToken":null,"apiKey":null,"userEmail":null,"userName":"Ann","activeOrgId":null,)"
       R"("preferredMicDevice":null,"someFutureKey":[1,{"x":null}],"hotkey":"mouse_side_button"})",
       [](DesktopConfig& c) {
         c.user_name = "Ann";
         c.hotkey = HotkeyTrigger::MouseSideButton;
       }},
      {"every enumeration", R"({"hotkey":"chord_space","dictationTapMode":"hold_only","callDetectionMode":"off"})",
       [](DesktopConfig& c) {
         c.hotkey = HotkeyTrigger::ChordSpace;
         c.dictation_tap_mode = DictationTapMode::HoldOnly;
         c.call_detection_mode = CallDetectionMode::Off;
       }},
      // Whole-file refusals: complete defaults, sign-in included.
      {"unknown hotkey", R"({"sessionToken":"tok","hotkey":"caps_lock"})", [](DesktopConfig&) {}},
      {"enumeration in another case", R"({"sessionToken":"tok","callDetectionMode":"Off"})", [](DesktopConfig&) {}},
      {"duplicate key", R"({"sessionToken":"tok","serverUrl":"a","serverUrl":"b"})", [](DesktopConfig&) {}},
      {"duplicate key in nested unknown object", R"({"sessionToken":"tok","x":{"k":1,"k":2}})", [](DesktopConfig&) {}},
      {"null serverUrl", R"({"sessionToken":"tok","serverUrl":null})", [](DesktopConfig&) {}},
      {"null boolean", R"({"sessionToken":"tok","autoInjectText":null})", [](DesktopConfig&) {}},
      {"null excludedApps", R"({"sessionToken":"tok","excludedApps":null})", [](DesktopConfig&) {}},
      {"number in excludedApps", R"({"sessionToken":"tok","excludedApps":["Zoom",1]})", [](DesktopConfig&) {}},
      {"boolean as string", R"({"sessionToken":"tok","autoInjectText":"true"})", [](DesktopConfig&) {}},
      {"token as number", R"({"sessionToken":42})", [](DesktopConfig&) {}},
      {"fractional confirm", R"({"sessionToken":"tok","detectionConfirmMs":1500.5})", [](DesktopConfig&) {}},
      {"whole float confirm", R"({"sessionToken":"tok","detectionConfirmMs":1500.0})", [](DesktopConfig&) {}},
      {"negative confirm", R"({"sessionToken":"tok","detectionConfirmMs":-1})", [](DesktopConfig&) {}},
      {"huge confirm", R"({"sessionToken":"tok","detectionConfirmMs":1e30})", [](DesktopConfig&) {}},
      {"confirm past u64", R"({"sessionToken":"tok","detectionConfirmMs":18446744073709551616})",
       [](DesktopConfig&) {}},
      {"confirm as string", R"({"sessionToken":"tok","detectionConfirmMs":"1500"})", [](DesktopConfig&) {}},
      {"not JSON", R"({"sessionToken":"tok",)", [](DesktopConfig&) {}},
      {"array at top", R"([{"sessionToken":"tok"}])", [](DesktopConfig&) {}},
      {"invalid UTF-8 in a string", "{\"sessionToken\":\"tok\",\"userName\":\"\xC3\x28\"}", [](DesktopConfig&) {}},
      {"invalid UTF-8 outside strings", "{\"sessionToken\":\"tok\"}\xFF", [](DesktopConfig&) {}},
  };
  return cases;
}

TEST_F(ConfigLoad, TableOfFiles) {
  for (const auto& c : load_cases()) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "config.json");
    if (!c.file.empty()) write_file(dir_ / "config.json", c.file);
    DesktopConfig expected;
    c.expect(expected);
    EXPECT_EQ(DesktopConfig::load_from_dir(dir_), expected);
  }
}

// A settings file that is a link, a FIFO, a directory or past the size cap reads as no file: the defaults.
TEST_F(ConfigLoad, HostileEntriesReadAsNoFile) {
  testing_support::expect_hostile_files_read_as_absent(
      dir_, "config.json", R"({"sessionToken":"tok"})",
      [](const fs::path& dir) { return DesktopConfig::load_from_dir(dir); }, DesktopConfig{});
}

TEST_F(ConfigLoad, DefaultsMatchTheDocumentedValues) {
  const DesktopConfig c = DesktopConfig::load_from_dir(dir_ / "missing");
  EXPECT_EQ(c.server_url, "https://cloud.orvit.example");
  EXPECT_EQ(c.dictation_language, "auto");
  EXPECT_EQ(c.dictation_style, "clean");
  EXPECT_EQ(c.meeting_mode, "flagship");
  EXPECT_EQ(c.detection_confirm_ms, 1500u);
  EXPECT_EQ(c.hotkey, HotkeyTrigger::FnOrRightAlt);
  EXPECT_EQ(c.dictation_tap_mode, DictationTapMode::HoldOrSingleTapLatch);
  EXPECT_EQ(c.call_detection_mode, CallDetectionMode::AutoRecord);
  EXPECT_FALSE(c.is_authenticated());
}

TEST_F(ConfigLoad, RefusedFileIsReplacedAtTheNextSave) {
  write_file(dir_ / "config.json", R"({"sessionToken":"tok","hotkey":"caps_lock"})");
  const DesktopConfig loaded = DesktopConfig::load_from_dir(dir_);
  EXPECT_FALSE(loaded.is_authenticated());
  ASSERT_TRUE(loaded.save_to_dir(dir_));
  EXPECT_EQ(*files::read_all(dir_ / "config.json"), dump_pretty(to_json(DesktopConfig{})));
}

DesktopConfig sample_config() {
  DesktopConfig c;
  c.server_url = "https://orvit.example.org";
  c.session_token = "sess-123";
  c.user_email = "ann@example.org";
  c.hotkey = HotkeyTrigger::ChordSpace;
  c.dictation_tap_mode = DictationTapMode::HoldAndDoubleTap;
  c.dictation_language = "ar";
  c.call_detection_mode = CallDetectionMode::AskPopup;
  c.auto_record_detected_calls = false;
  c.detection_confirm_ms = 2500;
  c.excluded_apps = {"Voice Memos", "Zoom \"Beta\""};
  c.preferred_mic_device = "USB Mic";
  c.meeting_mode = "ultra";
  c.pause_media_during_dictation = true;
  return c;
}

constexpr std::string_view kSampleGolden = R"({
  "serverUrl": "https://orvit.example.org",
  "sessionToken": "sess-123",
  "apiKey": null,
  "userEmail": "ann@example.org",
  "userName": null,
  "activeOrgId": null,
  "hotkey": "chord_space",
  "dictationTapMode": "hold_and_double_tap",
  "dictationLanguage": "ar",
  "dictationStyle": "clean",
  "saveDictationsToVault": false,
  "callDetectionEnabled": true,
  "callDetectionMode": "ask_popup",
  "autoRecordDetectedCalls": false,
  "detectionConfirmMs": 2500,
  "excludedApps": [
    "Voice Memos",
    "Zoom \"Beta\""
  ],
  "preferredMicDevice": "USB Mic",
  "meetingMode": "ultra",
  "stereoDualBusMeetings": true,
  "showFloatingRecordingBar": true,
  "autoInjectText": true,
  "pauseMediaDuringDictation": true,
  "minimizeToTrayOnClose": true
})";

using ConfigSave = ScratchDir;

TEST_F(ConfigSave, WritesGoldenBytesOwnerOnlyAndLeavesNoTemporary) {
  const fs::path dir = dir_ / "nested" / "data";
  ASSERT_TRUE(DesktopConfig{}.save_to_dir(dir));
  ASSERT_TRUE(sample_config().save_to_dir(dir));
  EXPECT_EQ(*files::read_all(dir / "config.json"), kSampleGolden);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"config.json"});
  EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
  EXPECT_EQ(DesktopConfig::load_from_dir(dir), sample_config());
}

TEST_F(ConfigSave, DefaultsWriteEmptyListAndNulls) {
  ASSERT_TRUE(DesktopConfig{}.save_to_dir(dir_));
  const std::string bytes = *files::read_all(dir_ / "config.json");
  EXPECT_NE(bytes.find("\n  \"excludedApps\": [],\n"), std::string::npos);
  EXPECT_NE(bytes.find("\n  \"apiKey\": null,\n"), std::string::npos);
  EXPECT_EQ(bytes.back(), '}');
}

TEST_F(ConfigSave, UncreatableDirectoryNamesIt) {
  write_file(dir_ / "file", "x");
  const auto st = DesktopConfig{}.save_to_dir(dir_ / "file" / "sub");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Failed creating config dir " + (dir_ / "file" / "sub").string());
}

TEST_F(ConfigSave, InvalidUtf8IsWrittenAsReplacementCharacters) {
  DesktopConfig c;
  c.user_name = std::string("Ann\xFF");
  c.excluded_apps = {std::string("\xC3\x28oom")};
  ASSERT_TRUE(c.save_to_dir(dir_));
  const DesktopConfig loaded = DesktopConfig::load_from_dir(dir_);
  EXPECT_EQ(loaded.user_name, "Ann\xEF\xBF\xBD");
  EXPECT_EQ(loaded.excluded_apps, std::vector<std::string>{"\xEF\xBF\xBD(oom"});
}

TEST(ConfigJson, UiFormHidesTheSecrets) {
  const json ui = to_ui_json(sample_config());
  EXPECT_EQ(ui.size(), 21u);
  EXPECT_FALSE(ui.contains("sessionToken"));
  EXPECT_FALSE(ui.contains("apiKey"));
  EXPECT_EQ(ui["hotkey"], "chord_space");
  EXPECT_EQ(ui["userEmail"], "ann@example.org");
  EXPECT_TRUE(ui["userName"].is_null());
}

TEST(ConfigEnums, StoredStringsAndLabels) {
  struct Case {
    HotkeyTrigger trigger;
    std::string_view stored, label;
  };
  for (const auto& c : {Case{HotkeyTrigger::FnOrRightAlt, "fn_or_right_alt", "Right Alt"},
                        Case{HotkeyTrigger::ChordSpace, "chord_space", "Ctrl + Alt + Space"},
                        Case{HotkeyTrigger::MouseSideButton, "mouse_side_button", "Mouse Side Button (Mouse4)"}}) {
    EXPECT_EQ(to_string(c.trigger), c.stored);
    EXPECT_EQ(hotkey_trigger_from_string(c.stored), c.trigger);
    EXPECT_EQ(display_label(c.trigger), c.label);
  }
  EXPECT_EQ(to_string(DictationTapMode::HoldOrSingleTapLatch), "hold_or_single_tap_latch");
  EXPECT_EQ(dictation_tap_mode_from_string("hold_and_double_tap"), DictationTapMode::HoldAndDoubleTap);
  EXPECT_EQ(to_string(CallDetectionMode::AskPopup), "ask_popup");
  EXPECT_EQ(call_detection_mode_from_string("auto_record"), CallDetectionMode::AutoRecord);
  EXPECT_EQ(hotkey_trigger_from_string(" chord_space"), std::nullopt);
  EXPECT_EQ(call_detection_mode_from_string("OFF"), std::nullopt);
}

TEST(ConfigHelpers, NormalizedServerUrl) {
  struct Case {
    std::string stored, normalized;
  };
  for (const auto& c : {Case{"  https://orvit.example.org///  ", "https://orvit.example.org"},
                        Case{"http://localhost:8080/", "http://localhost:8080"},
                        Case{"orvit.example.org/", "https://orvit.example.org"},
                        Case{"HTTPS://orvit.example.org", "https://HTTPS://orvit.example.org"},
                        Case{"", "https://cloud.orvit.example"}, Case{" \t\u00A0 ", "https://cloud.orvit.example"},
                        Case{"///", "https://cloud.orvit.example"}, Case{"\xFFhost", "https://\xFFhost"}}) {
    DesktopConfig config;
    config.server_url = c.stored;
    EXPECT_EQ(config.normalized_server_url(), c.normalized) << c.stored;
  }
}

TEST(ConfigHelpers, BearerCredential) {
  struct Case {
    std::optional<std::string> api_key, session_token;
    std::optional<std::string_view> bearer;
  };
  for (const auto& c :
       {Case{std::nullopt, std::nullopt, std::nullopt}, Case{"  ", " tok ", "tok"}, Case{" key ", "tok", "key"},
        Case{std::nullopt, "\t", std::nullopt}, Case{"", "", std::nullopt}, Case{std::nullopt, "tok", "tok"}}) {
    DesktopConfig config;
    config.api_key = c.api_key;
    config.session_token = c.session_token;
    EXPECT_EQ(config.bearer_credential(), c.bearer);
    EXPECT_EQ(config.is_authenticated(), c.bearer.has_value());
  }
}

TEST(ConfigHelpers, EffectiveMeetingMode) {
  struct Case {
    std::string mode;
    std::string_view effective;
  };
  for (const auto& c :
       {Case{" 2X ", "ultra"}, Case{"ULTIMATE", "ultra"}, Case{"3x", "ultra"}, Case{"ultra", "ultra"},
        Case{"4x", "flagship"}, Case{"", "flagship"}, Case{"ultra plus", "flagship"}, Case{"\xFF", "flagship"}}) {
    DesktopConfig config;
    config.meeting_mode = c.mode;
    EXPECT_EQ(config.effective_meeting_mode(), c.effective) << c.mode;
  }
}

TEST(ConfigHelpers, IsAppExcluded) {
  DesktopConfig config;
  config.excluded_apps = {"  Voice Memos ", "", "   "};
  struct Case {
    std::string_view name;
    bool excluded;
  };
  for (const auto& c :
       {Case{"voice memos", true}, Case{"VOICE MEMOS", true}, Case{"Voice Memos Pro", true}, Case{"Memo", true},
        Case{" voice ", true}, Case{"", false}, Case{"  ", false}, Case{"Zoom", false}, Case{"\xFF\xFE", false}}) {
    EXPECT_EQ(config.is_app_excluded(c.name), c.excluded) << c.name;
  }
  EXPECT_FALSE(DesktopConfig{}.is_app_excluded("Zoom"));
}

}  // namespace
}  // namespace orvit
