// The input feed and the clipboard of a running shell (the service host) on a private Xvfb: raw events of XTest
// presses as the launcher receives them, the program's own keys left out, and the clipboard against another X
// client's text.

// clang-format off
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with its declarations.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// clang-format on

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/native/test_process.hpp"
#include "tests/native/x11_test_client.hpp"

using namespace std::chrono_literals;
using orvit::native_test::ChildProcess;
using orvit::native_test::ClipboardOwner;
using orvit::native_test::environment_with;
using orvit::native_test::read_clipboard;

namespace {

constexpr const char* kMainUrl = "http://127.0.0.1:41234/app?token=0123abcd";

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The service host running the shell on a display (none: no DISPLAY), once its loop runs: windowed on a display,
// headless without one.
ChildProcess start_host(const std::string& display, const std::vector<std::string>& extra_env = {},
                        const std::vector<std::string>& args = {}) {
  std::vector<std::string> env = extra_env;
  std::vector<std::string> removed{"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
  if (display.empty()) {
    removed.push_back("DISPLAY");
  } else {
    env.push_back("DISPLAY=" + display);
  }
  // No session bus: no tray item, no bus started for the host.
  env.insert(env.end(), {"NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-bus"});
  std::vector<std::string> argv{NATIVE_SERVICE_HOST, "shell"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(kMainUrl);
  ChildProcess host(argv, environment_with(env, removed));
  std::optional<std::string> line;
  while ((line = host.read_line(30s)) && *line != "ready") {
  }
  EXPECT_EQ(line, "ready");
  return host;
}

// Sends a command and returns the first answer line that starts with `answer`, keeping input lines seen on the way.
std::string ask(ChildProcess& host, const std::string& command, const std::string& answer,
                std::vector<std::string>* inputs = nullptr) {
  host.write_line(command);
  while (auto line = host.read_line(30s)) {
    if (line->starts_with(answer)) return *line;
    if (inputs != nullptr && line->starts_with("input ")) inputs->push_back(*line);
  }
  return "(no answer)";
}

class ShellOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    display_.reset(XOpenDisplay(xvfb_.display().c_str()));
    ASSERT_NE(display_, nullptr);
  }
  const std::string& name() const { return xvfb_.display(); }

  void key(KeySym sym, bool press) {
    XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), sym), press, CurrentTime);
    XSync(display_.get(), False);
  }
  void button(unsigned number, bool press) {
    XTestFakeButtonEvent(display_.get(), number, press, CurrentTime);
    XSync(display_.get(), False);
  }

 private:
  orvit::native_test::Xvfb xvfb_;
  std::unique_ptr<Display, DisplayCloser> display_;
};

TEST_F(ShellOnXvfb, InputFeedTranslatesXTestInputAndLeavesOutTheProgramsOwnKeys) {
  auto host = start_host(name());
  // Right Alt held and released; Ctrl+Alt+Space; the side buttons; the middle button; the left button (dropped).
  key(XK_Alt_R, true);
  key(XK_Alt_R, false);
  key(XK_Control_L, true);
  key(XK_Alt_L, true);
  key(XK_space, true);
  key(XK_space, false);
  key(XK_Alt_L, false);
  key(XK_Control_L, false);
  for (unsigned b : {8u, 9u, 2u, 1u}) {
    button(b, true);
    button(b, false);
  }
  std::vector<std::string> inputs;
  // The program's own paste and media key, then Escape as the marker that everything before it has arrived.
  EXPECT_EQ(ask(host, "paste", "paste", &inputs), "paste 1");
  EXPECT_EQ(ask(host, "media", "media", &inputs), "media");
  key(XK_Escape, true);
  key(XK_Escape, false);
  while (auto line = host.read_line(30s)) {
    inputs.push_back(*line);
    if (*line == "input 2 53 0") break;
  }
  const std::vector<std::string> expected{
      "input 1 61 524288", "input 1 61 0",                                                                 // Right Alt
      "input 1 59 262144", "input 1 58 786432", "input 2 49 786432", "input 1 58 262144", "input 1 59 0",  // chord
      "input 3 3 0",       "input 4 3 0",       "input 3 4 0",       "input 4 4 0",       "input 3 2 0",
      "input 4 2 0",       "input 2 53 0",
  };
  EXPECT_EQ(inputs, expected);
}

TEST_F(ShellOnXvfb, ClipboardReadsAnotherProgramsTextAndTakesTheClipboardWhenWriting) {
  auto host = start_host(name());
  EXPECT_EQ(ask(host, "read", "read"), "read null");  // nobody owns it
  {
    ClipboardOwner other(name(), "before \xc3\xa4");
    ASSERT_TRUE(other.owns());
    EXPECT_EQ(ask(host, "read", "read"), "read \"before \xc3\xa4\"");
    EXPECT_EQ(ask(host, "write \"dictated text\"", "write"), "write 1");
    EXPECT_TRUE(orvit::native_test::eventually([&] { return !other.owns(); }));
  }
  EXPECT_EQ(read_clipboard(name()), "dictated text");
  EXPECT_EQ(ask(host, "read", "read"), "read \"dictated text\"");
  EXPECT_EQ(ask(host, "write \"\"", "write"), "write 1");
  EXPECT_EQ(read_clipboard(name()), "");
}

TEST_F(ShellOnXvfb, ASavedClipboardComesBackInEveryFormOrAsTextAlonePastTheLimit) {
  std::string png(3000, '\0');
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>(i * 7);
  const std::vector<orvit::native_test::ClipboardForm> forms{{"text/html", "<b>before</b>"}, {"image/png", png}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool every_form;
  };
  const Case cases[] = {
      {"within the limit", {}, true},
      {"past the limit", {"--clipboard-limit", "2000"}, false},
  };
  for (const Case& c : cases) {
    auto host = start_host(name(), {}, c.args);
    {
      ClipboardOwner other(name(), "before", true, forms);
      ASSERT_TRUE(other.owns()) << c.name;
      EXPECT_EQ(ask(host, "save", "save"), "save 1") << c.name;
      // The dictated text takes the clipboard; the earlier owner may go away meanwhile.
      EXPECT_EQ(ask(host, "write \"dictated\"", "write"), "write 1") << c.name;
      EXPECT_TRUE(orvit::native_test::eventually([&] { return !other.owns(); })) << c.name;
    }
    EXPECT_EQ(ask(host, "restore", "restore"), "restore 1") << c.name;
    EXPECT_EQ(read_clipboard(name()), "before") << c.name;
    if (c.every_form) {
      EXPECT_EQ(read_clipboard(name(), 5s, "text/html"), "<b>before</b>") << c.name;
      EXPECT_EQ(read_clipboard(name(), 5s, "image/png"), png) << c.name;
    } else {
      EXPECT_EQ(read_clipboard(name(), 5s, "image/png"), std::nullopt) << c.name;
    }
    host.write_line("quit");
    EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n") << c.name;
  }
}

TEST_F(ShellOnXvfb, WhatTheProgramPutOnTheClipboardOutlivesItWithAClipboardManager) {
  orvit::native_test::FakeClipboardManager manager(name());
  ASSERT_TRUE(manager.ready());
  auto host = start_host(name());
  EXPECT_EQ(ask(host, "write \"dictated\"", "write"), "write 1");
  EXPECT_EQ(manager.kept_text(), std::nullopt);
  host.write_line("quit");
  EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n");
  EXPECT_EQ(manager.kept_text(), "dictated");
}

TEST_F(ShellOnXvfb, AnOwnerThatDoesNotAnswerGivesNoText) {
  auto host = start_host(name());
  ClipboardOwner hung(name(), "never sent", false);
  ASSERT_TRUE(hung.owns());
  EXPECT_EQ(ask(host, "read", "read"), "read null");
  // The shell goes on: the next owner is read as usual.
  ClipboardOwner next(name(), "next");
  EXPECT_EQ(ask(host, "read", "read"), "read \"next\"");
}

TEST_F(ShellOnXvfb, OnWaylandOrWithoutDisplayThereIsNoClipboardAndNoFeed) {
  for (const bool wayland : {true, false}) {
    ClipboardOwner other(name(), "x11 text");
    auto host = wayland ? start_host(name(), {"WAYLAND_DISPLAY=wayland-0"}) : start_host("");
    EXPECT_EQ(ask(host, "read", "read"), "read null");
    EXPECT_EQ(ask(host, "write \"t\"", "write"), "write 0");
    EXPECT_EQ(ask(host, "paste", "paste"), "paste 0");
    EXPECT_TRUE(other.owns());
    key(XK_Escape, true);
    key(XK_Escape, false);
    host.write_line("quit");
    EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n");  // no input line
  }
}

}  // namespace
