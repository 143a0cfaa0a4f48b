// The headless shell: the command queue, the recorded window state, the URL line and the ways it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "native/linux/shell_state.hpp"
#include "orvit_native.h"
#include "tests/native/test_process.hpp"

using orvit::native_linux::PanelState;
using orvit::native_linux::shell_state;
using orvit::native_linux::ShellState;
using namespace std::chrono_literals;

namespace orvit::native_linux {

void PrintTo(const PanelState& p, std::ostream* out) {
  *out << (p.visible ? "shown " : "hidden ") << p.width << "x" << p.height;
}

void PrintTo(const ShellState& s, std::ostream* out) {
  *out << "{running " << s.running << ", terminating " << s.terminating << ", shows " << s.main_window_shows
       << ", banner ";
  PrintTo(s.banner, out);
  *out << ", pill ";
  PrintTo(s.pill, out);
  *out << ", badge \"" << s.badge << "\", minimize " << s.minimize_on_close << "}";
}

}  // namespace orvit::native_linux

TEST(PanelSizeRules, SmallOrMissingSizesTakeThePanelDefaults) {
  struct Case {
    double width, height;
    PanelState banner, pill;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {0, 0, {true, 384, 138}, {true, 360, 68}},         {80, 30, {true, 384, 138}, {true, 360, 68}},
      {80.5, 30.5, {true, 80.5, 30.5}, {true, 360, 68}}, {120, 36, {true, 120, 36}, {true, 360, 68}},
      {356, 60, {true, 356, 60}, {true, 356, 60}},       {121, 37, {true, 121, 37}, {true, 121, 37}},
      {-5, nan, {true, 384, 138}, {true, 360, 68}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvit::native_linux::shown_banner(c.width, c.height), c.banner) << c.width << "x" << c.height;
    EXPECT_EQ(orvit::native_linux::shown_pill(c.width, c.height), c.pill) << c.width << "x" << c.height;
  }
}

TEST(HeadlessShell, AppliesCommandsFromManyThreadsInQueueOrderAndEndsOnQuit) {
  unsetenv("DISPLAY");  // in this process the shell stays headless: GTK would start on this test's thread
  std::thread shell([] { orvit_macos_run_app_shell(nullptr, nullptr, nullptr, true); });

  // Hiding a panel that was never shown changes nothing but its visibility.
  orvit_macos_set_pill_visible(false, 1, 1);
  std::thread other([] {
    orvit_macos_show_main_window();
    orvit_macos_show_main_window();
  });
  other.join();
  orvit_macos_set_banner_visible(true, 400, 100);
  orvit_macos_set_banner_visible(false, 10, 10);
  orvit_macos_set_banner_visible(true, 0, 0);
  orvit_macos_set_pill_visible(true, 356, 60);
  orvit_macos_set_pill_visible(false, 356, 60);
  orvit_macos_set_menubar_badge("REC 00:04");
  std::string freed_by_caller = "REC 00:05";
  orvit_macos_set_menubar_badge(freed_by_caller.c_str());
  freed_by_caller.assign("XXXXXXXXX");
  orvit_macos_quit_app();
  // Queued after the quit: the shell has ended by then and skips it.
  orvit_macos_set_menubar_badge("late");
  shell.join();

  ShellState expected;
  expected.terminating = true;
  expected.main_window_shows = 2;
  expected.banner = {true, 384, 138};
  expected.pill = {false, 356, 60};
  expected.badge = "REC 00:05";
  expected.minimize_on_close = true;
  EXPECT_EQ(shell_state(), expected);

  // The minimize setting is a plain store, effective without the loop.
  orvit_macos_set_minimize_on_close(false);
  EXPECT_FALSE(shell_state().minimize_on_close);
}

TEST(HeadlessShell, ABadgeThatIsNullOrNotUtf8IsEmpty) {
  unsetenv("DISPLAY");
  for (const char* text : {static_cast<const char*>(nullptr), "REC \xff"}) {
    std::thread shell([] { orvit_macos_run_app_shell(nullptr, nullptr, nullptr, false); });
    orvit_macos_set_menubar_badge("before");
    orvit_macos_set_menubar_badge(text);
    orvit_macos_quit_app();
    shell.join();
    EXPECT_EQ(shell_state().badge, "");
  }
}

namespace {

constexpr const char* kMainUrl = "http://127.0.0.1:41234/app?token=0123abcd";

orvit::native_test::ChildProcess start_shell_host(std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {NATIVE_SERVICE_HOST, "shell"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(),
              {kMainUrl, "http://127.0.0.1:41234/banner?token=0123abcd", "http://127.0.0.1:41234/pill?token=0123abcd"});
  return orvit::native_test::ChildProcess(argv,
                                          orvit::native_test::environment_with({}, {"DISPLAY", "WAYLAND_DISPLAY"}));
}

}  // namespace

// SIGHUP comes with a logout (right after logind's SIGTERM) and when the terminal that started the program closes.
TEST(HeadlessShellProcess, PrintsTheMainUrlOnceAndASignalTellsTheCoreAsTheTraysQuitDoes) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    auto host = start_shell_host({"--watchdog-ms", "60000"});
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.read_line(30s), kMainUrl);
    EXPECT_EQ(host.read_line(30s), "ready");
#ifndef ORVIT_WINDOWED_BUILTIN
    // The windowed shell's module, and WebKitGTK with it, stays out of a headless run.
    std::ostringstream maps;
    maps << std::ifstream("/proc/" + std::to_string(host.pid()) + "/maps").rdbuf();
    EXPECT_EQ(maps.str().find("webkit2gtk"), std::string::npos);
    EXPECT_EQ(maps.str().find("orvit-desktop-windowed"), std::string::npos);
#endif
    host.send_signal(signal);
    // The core hears of it and stops a recording first; the run goes on until the core asks the shell to quit.
    EXPECT_EQ(host.read_line(30s), "menu 4") << "signal " << signal;
    ASSERT_TRUE(host.write_line("quit"));
    EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n") << "signal " << signal;
    EXPECT_EQ(host.wait(), 0) << "signal " << signal;
  }
}

// When the core does not answer a signal's quit: a second SIGINT or SIGTERM ends the run at once, else the watchdog
// does; with no core to tell, the first signal does. A SIGHUP that starts the quit counts as its first signal, and
// the SIGTERM of the same logout, which may come after it, as part of it: the signal after those two ends the run.
TEST(HeadlessShellProcess, ASecondSignalTheWatchdogOrAMissingCoreEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool core_told;
    std::vector<int> signals;
  };
  const Case cases[] = {
      {"second signal", {"--watchdog-ms", "60000"}, true, {SIGTERM, SIGINT}},
      {"signal after a logout", {"--watchdog-ms", "60000"}, true, {SIGHUP, SIGTERM, SIGINT}},
      {"core silent", {"--watchdog-ms", "300"}, true, {SIGTERM}},
      {"no core", {"--no-menu-callback"}, false, {SIGTERM}},
  };
  for (const auto& c : cases) {
    auto host = start_shell_host(c.options);
    ASSERT_TRUE(host.started()) << c.name;
    EXPECT_EQ(host.read_line(30s), kMainUrl) << c.name;
    EXPECT_EQ(host.read_line(30s), "ready") << c.name;
    host.send_signal(c.signals.front());
    if (c.core_told) {
      EXPECT_EQ(host.read_line(30s), "menu 4") << c.name;
    }
    for (std::size_t i = 1; i < c.signals.size(); ++i) host.send_signal(c.signals[i]);
    EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n") << c.name;
    EXPECT_EQ(host.wait(), 0) << c.name;
  }
}
