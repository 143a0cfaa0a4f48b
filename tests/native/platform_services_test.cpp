// The core's wrappers over the native services, against the fake native layer.

#include "native/core/platform_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "native/core/probe_services.hpp"
#include "tests/support/fake_native/fake_native.hpp"
#include "tests/support/runtime_fixture/runtime_test_support.hpp"

using namespace orvit::platform::macos_imp;
using namespace std::string_literals;
using orvit::fake_native::Fixtures;
using orvit::testing_support::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct PermissionCase {
  std::int32_t mic;
  std::int32_t system_audio;
  bool trusted;
  PermissionsStatus expected;
};

}  // namespace

TEST(QueryPermissions, MapsEveryNativeAnswer) {
  const ScopedEnv display("DISPLAY", ":7"), wayland("WAYLAND_DISPLAY", std::nullopt),
      session("XDG_SESSION_TYPE", "x11");
  const PermissionCase cases[] = {
      {0, 1, true, {"not_determined", "ready", "granted", "linux"}},
      {1, 1, false, {"granted", "ready", "needs_permission", "linux"}},
      {2, 0, true, {"denied", "needs_permission", "granted", "linux"}},
      {3, 2, false, {"denied", "needs_permission", "needs_permission", "linux"}},  // restricted reads as denied
      {-1, -1, true, {"denied", "needs_permission", "granted", "linux"}},
  };
  for (const auto& c : cases) {
    Fixtures fixtures;
    fixtures.mic_auth_status = c.mic;
    fixtures.system_audio_status = c.system_audio;
    fixtures.accessibility_trusted = c.trusted;
    orvit::fake_native::reset(fixtures);
    EXPECT_EQ(query_permissions(), c.expected) << "mic " << c.mic << " system " << c.system_audio;
    // The trust check is the silent one: a permission query never prompts.
    EXPECT_THAT(orvit::fake_native::calls(), ::testing::Contains("accessibility_trusted(false)"));
  }
}

// Without the X input extensions the answer says why, from the session's environment, for the settings to show.
TEST(QueryPermissions, InputAccessSaysWhyItIsMissing) {
  struct Case {
    std::optional<std::string> display, wayland_display, session_type;
    bool trusted;
    const char* expected;
  };
  const Case cases[] = {
      {":0", std::nullopt, "x11", true, "granted"},
      {":0", std::nullopt, "x11", false, "needs_permission"},  // an X server without XTest or XInput 2.1
      {":0", "wayland-0", "wayland", false, "wayland"},        // XWayland gives no global input
      {std::nullopt, std::nullopt, "wayland", false, "wayland"},
      {std::nullopt, std::nullopt, std::nullopt, false, "no_display"},
      {"", "", "tty", false, "no_display"},
  };
  for (const auto& c : cases) {
    const ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland_display),
        session("XDG_SESSION_TYPE", c.session_type);
    Fixtures fixtures;
    fixtures.accessibility_trusted = c.trusted;
    orvit::fake_native::reset(fixtures);
    EXPECT_EQ(query_permissions().accessibility, c.expected)
        << c.display.value_or("-") << " " << c.session_type.value_or("-");
  }
}

TEST(QueryPermissions, JsonKeepsTheDocumentedKeyOrder) {
  const PermissionsStatus status{"granted", "ready", "needs_permission", "linux"};
  EXPECT_EQ(to_json(status).dump(),
            R"({"microphone":"granted","systemAudio":"ready","accessibility":"needs_permission","platform":"linux"})");
}

TEST(TextWrappers, PassTextAsCStringsAndSendNothingThatHoldsANul) {
  orvit::fake_native::reset();
  open_external_url("https://cloud.orvit.example/app?x=1");
  open_external_url("https://evil.example\0.cloud.orvit.example"s);
  open_privacy_pane("microphone");
  open_privacy_pane("accessibility\0microphone"s);
  post_native_notification("Orvit Meeting Ready", "Weekly sync");
  post_native_notification("Title\0"s, "Body");
  post_native_notification("Title", "Body\0tail"s);
  EXPECT_THAT(orvit::fake_native::calls(),
              ElementsAre(R"(open_url("https://cloud.orvit.example/app?x=1"))", R"(open_privacy_pane("microphone"))",
                          R"(post_notification("Orvit Meeting Ready", "Weekly sync"))"));
}

TEST(SynthesizePasteShortcut, PostsOnlyWhenTrustedAndReportsWhetherTheKeysWerePosted) {
  struct Case {
    bool trusted;
    bool posted;
    bool expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {false, true, false, {"accessibility_trusted(false)"}},
      {true, true, true, {"accessibility_trusted(false)", "post_paste_shortcut()"}},
      // The keys could not be made or posted: the caller must learn that nothing was pasted.
      {true, false, false, {"accessibility_trusted(false)", "post_paste_shortcut()"}},
  };
  for (const auto& c : cases) {
    Fixtures fixtures;
    fixtures.accessibility_trusted = c.trusted;
    fixtures.paste_posted = c.posted;
    orvit::fake_native::reset(fixtures);
    EXPECT_EQ(synthesize_paste_shortcut(), c.expected);
    EXPECT_EQ(orvit::fake_native::calls(), c.calls);
  }
}

TEST(ClipboardWrappers, ReadAndWriteTextAndNeverSendATextHoldingANul) {
  Fixtures fixtures;
  fixtures.clipboard_text = "before";
  orvit::fake_native::reset(fixtures);
  EXPECT_EQ(read_clipboard_text(), "before");
  EXPECT_TRUE(write_clipboard_text("dictated"));
  EXPECT_FALSE(write_clipboard_text("cut\0short"s));
  EXPECT_EQ(read_clipboard_text(), "dictated");
  EXPECT_THAT(orvit::fake_native::calls(),
              ElementsAre("read_clipboard_text()", R"(write_clipboard_text("dictated"))", "read_clipboard_text()"));

  fixtures.clipboard_available = false;
  orvit::fake_native::reset(fixtures);
  EXPECT_EQ(read_clipboard_text(), std::nullopt);
  EXPECT_FALSE(write_clipboard_text("x"));
}

TEST(ResetAccessibilityPermission, TouchesNothingOnLinux) {
  orvit::fake_native::reset();
  reset_accessibility_permission();
  EXPECT_THAT(orvit::fake_native::calls(), IsEmpty());
}

TEST(ProbeWrappers, ReturnEachProbeTextAsValidUtf8) {
  Fixtures fixtures;
  fixtures.audio_processes_json = "[1]";
  fixtures.companion_processes_json = "[\"Cpt\xffHost\"]";
  fixtures.window_list_json = "[{\"owner\":\"a\"}]";
  fixtures.camera_running = true;
  orvit::fake_native::reset(fixtures);
  EXPECT_EQ(query_audio_processes_text(), "[1]");
  EXPECT_EQ(query_companion_processes_text(), "[\"Cpt\xef\xbf\xbdHost\"]");
  EXPECT_EQ(query_window_list_text(), "[{\"owner\":\"a\"}]");
  EXPECT_TRUE(is_camera_running_somewhere());
  EXPECT_THAT(orvit::fake_native::calls(),
              ElementsAre("query_audio_processes_json()", "query_companion_call_processes_json()",
                          "query_window_list_json()", "is_camera_running_somewhere()"));
  EXPECT_EQ(take_native_text(nullptr), std::nullopt);
}
