// The Linux native services that need no display: answers without a display, notifications, settings and URLs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/json.hpp"
#include "native/core/platform_services.hpp"
#include "native/linux/notification_text.hpp"
#include "orvit_native.h"
#include "tests/native/test_process.hpp"

using namespace std::chrono_literals;
using orvit::native_test::eventually;
using orvit::native_test::read_file;
using orvit::native_test::TempDir;

TEST(LinuxServicesWithoutDisplay, EveryServiceAnswersAtOnce) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvit-test-bus", 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/orvit-test-pulse", 1);

  EXPECT_EQ(orvit_macos_mic_auth_status(), 1);
  orvit_macos_request_mic_access();
  // No sound server: nothing to record the output from.
  EXPECT_EQ(orvit_macos_system_audio_status(), 0);
  EXPECT_FALSE(orvit_macos_accessibility_trusted(false));
  EXPECT_FALSE(orvit_macos_accessibility_trusted(true));
  EXPECT_FALSE(orvit_macos_post_paste_shortcut());
  EXPECT_EQ(orvit_macos_read_clipboard_text(), nullptr);
  EXPECT_FALSE(orvit_macos_write_clipboard_text("text"));
  EXPECT_FALSE(orvit_macos_write_clipboard_text(nullptr));
  orvit_macos_send_media_play_pause();
  EXPECT_EQ(orvit_macos_post_notification("Orvit Meeting Ready", "Weekly sync"), 0);
  EXPECT_EQ(orvit_macos_post_notification(nullptr, "body"), 0);
  EXPECT_FALSE(orvit_macos_open_url(nullptr));
  EXPECT_FALSE(orvit_macos_open_url(""));
  EXPECT_FALSE(orvit_macos_open_privacy_pane(nullptr));

  // No sound server and no display: no audio processes, no windows.
  for (char* json : {orvit_macos_query_audio_processes_json(), orvit_macos_query_window_list_json()}) {
    ASSERT_NE(json, nullptr);
    EXPECT_STREQ(json, "[]");
    orvit_macos_free_cstring(json);
  }
  // The companion processes come from /proc, display or not: whatever runs on the machine (other tests start
  // some), as a list of names.
  char* companions = orvit_macos_query_companion_call_processes_json();
  ASSERT_NE(companions, nullptr);
  const auto names = orvit::parse_json_strict(companions);
  orvit_macos_free_cstring(companions);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->is_array());
  orvit_macos_free_cstring(nullptr);
  EXPECT_FALSE(orvit_macos_is_camera_running_somewhere());
  orvit_macos_install_audio_route_listener();
  orvit_macos_install_audio_route_listener();
  EXPECT_FALSE(orvit_macos_take_audio_route_changed());
  EXPECT_FALSE(orvit_macos_take_system_will_sleep());
  EXPECT_EQ(orvit_sck_start_system_audio([](const int16_t*, size_t, void*) {}, nullptr), nullptr);
  orvit_sck_stop_system_audio(nullptr);

  namespace imp = orvit::platform::macos_imp;
  EXPECT_EQ(imp::query_permissions(), (imp::PermissionsStatus{"granted", "needs_permission", "no_display", "linux"}));
  EXPECT_FALSE(imp::synthesize_paste_shortcut());
}

TEST(NotificationText, FallsBackForInvalidUtf8AndEscapesTheBodyMarkup) {
  struct Case {
    const char* title;
    const char* body;
    bool body_markup;  // the daemon reads the body as markup
    const char* shown_title;
    const char* shown_body;
  };
  const Case cases[] = {
      {"Orvit Meeting Ready", "Weekly sync", true, "Orvit Meeting Ready", "Weekly sync"},
      {"Bad \xff title", "ok", true, "Orvit Desktop", "ok"},
      {"T", "bad \xc3 body", true, "T", ""},
      {"T", "bad \xc3 body", false, "T", ""},
      {"<b>Title</b>", "<a href='x'>Q&A</a> \"quoted\"", true, "<b>Title</b>",
       "&lt;a href=&apos;x&apos;&gt;Q&amp;A&lt;/a&gt; &quot;quoted&quot;"},
      {"<b>Title</b>", "<a href='x'>Q&A</a>", false, "<b>Title</b>", "<a href='x'>Q&A</a>"},
      {"", "", true, "", ""},
  };
  for (const auto& c : cases) {
    const auto text = orvit::native_linux::prepare_notification_text(c.title, c.body, c.body_markup);
    EXPECT_EQ(text.title, c.shown_title);
    EXPECT_EQ(text.body, c.shown_body);
  }
}

namespace {

// A settings program that appends its arguments (or "<none>") as one line to `log`.
std::string fake_settings_program(const TempDir& dir, const std::string& name, const std::string& log) {
  return dir.write("bin/" + name,
                   "#!/bin/sh\nif [ $# -eq 0 ]; then echo \"" + name + " <none>\" >> '" + log + "'; else echo \"" +
                       name + " $*\" >> '" + log + "'; fi\n",
                   0755);
}

}  // namespace

TEST(OpenPrivacyPane, OpensTheSoundOrGeneralSettingsOfTheInstalledDesktop) {
  TempDir dir;
  const std::string log = dir.path() + "/log";
  fake_settings_program(dir, "gnome-control-center", log);
  fake_settings_program(dir, "pavucontrol", log);
  setenv("PATH", (dir.path() + "/bin").c_str(), 1);

  struct Case {
    const char* kind;
    const char* line;
  };
  const Case cases[] = {
      {"microphone", "gnome-control-center sound"},   {"screen", "gnome-control-center sound"},
      {"system_audio", "gnome-control-center sound"}, {"accessibility", "gnome-control-center <none>"},
      {"other", "gnome-control-center <none>"},       {"", "gnome-control-center <none>"},
  };
  std::string expected;
  for (const auto& c : cases) {
    EXPECT_TRUE(orvit_macos_open_privacy_pane(c.kind)) << c.kind;
    expected += std::string(c.line) + "\n";
    ASSERT_TRUE(eventually([&] { return read_file(log) == expected; })) << c.kind << ": " << read_file(log);
  }

  // Without GNOME's settings the sound settings come from pavucontrol, and the general ones from nowhere.
  std::filesystem::remove(dir.path() + "/bin/gnome-control-center");
  EXPECT_FALSE(orvit_macos_open_privacy_pane("accessibility"));  // nothing started: the caller says so
  EXPECT_TRUE(orvit_macos_open_privacy_pane("microphone"));
  expected += "pavucontrol <none>\n";
  EXPECT_TRUE(eventually([&] { return read_file(log) == expected; })) << read_file(log);
}

TEST(OpenUrl, HandsWellFormedUrlsToTheDefaultHandlerAsOneArgument) {
  TempDir dir;
  const std::string log = dir.path() + "/opened";
  const std::string opener =
      dir.write("bin/opener", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n", 0755);
  dir.write("data/applications/orvit-test-opener.desktop",
            "[Desktop Entry]\nType=Application\nName=Orvit test opener\nExec=" + opener +
                " %u\nMimeType=x-scheme-handler/orvittest;\nNoDisplay=true\n");
  dir.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/orvittest=orvit-test-opener.desktop\n");

  const std::string dangerous = "orvittest://host/a;b?q=$(touch%20" + dir.path() + "/pwned)&r='x'";
  orvit::native_test::ChildProcess host(
      {NATIVE_SERVICE_HOST, "open-url", "", "not a url", "orvittest://bad host/", "orvittest://x/\xff", dangerous,
       "orvittest://done"},
      orvit::native_test::environment_with(
          {"HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.path() + "/data", "XDG_DATA_DIRS=" + dir.path() + "/data",
           "XDG_CONFIG_HOME=" + dir.path() + "/config", "XDG_CONFIG_DIRS=" + dir.path() + "/config"},
          {"DISPLAY", "WAYLAND_DISPLAY"}));
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.wait(), 0);
  const std::string expected = dangerous + "\norvittest://done\n";
  EXPECT_TRUE(eventually([&] { return read_file(log).size() >= expected.size(); })) << read_file(log);
  // The openers may finish in either order; each URL arrives whole, and nothing was run by a shell.
  const std::string opened = read_file(log);
  EXPECT_TRUE(opened == expected || opened == "orvittest://done\n" + dangerous + "\n") << opened;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pwned"));
}
