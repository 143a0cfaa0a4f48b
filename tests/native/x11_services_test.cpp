// The X11 services against a private Xvfb: the trust answer, and synthetic keys reaching a window of a small X
// client that the test runs.

// clang-format off
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with its declarations.
#include <gtest/gtest.h>
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "native/core/platform_services.hpp"
#include "orvit_native.h"
#include "tests/native/test_process.hpp"

using namespace std::chrono_literals;

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// One key event as the client saw it.
struct SeenKey {
  bool press;
  KeySym keysym;
  bool control_held;
  friend bool operator==(const SeenKey&, const SeenKey&) = default;
};

std::ostream& operator<<(std::ostream& out, const SeenKey& k) {
  const char* name = XKeysymToString(k.keysym);
  return out << (k.press ? "press " : "release ") << (name ? name : "?") << (k.control_held ? " +ctrl" : "");
}

// A focused window on a private X server, recording the key events it receives.
class X11Fixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    display_.reset(XOpenDisplay(xvfb_.display().c_str()));
    ASSERT_NE(display_, nullptr);
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, window_);
    XEvent event;
    do {
      XWindowEvent(d, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    XSync(d, False);
  }

  // Key events received until `count` arrived or nothing more came for a while.
  std::vector<SeenKey> keys(std::size_t count) {
    Display* d = display_.get();
    std::vector<SeenKey> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (XPending(d) == 0) {
        pollfd pfd{ConnectionNumber(d), POLLIN, 0};
        poll(&pfd, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      seen.push_back({event.type == KeyPress, XLookupKeysym(&event.xkey, 0), (event.xkey.state & ControlMask) != 0});
    }
    return seen;
  }

  Display* display() { return display_.get(); }

 private:
  orvit::native_test::Xvfb xvfb_;
  std::unique_ptr<Display, DisplayCloser> display_;
  Window window_ = 0;
};

}  // namespace

TEST_F(X11Fixture, TrustedOnAnX11DisplayWithTheInputExtensionsButNotOnWayland) {
  EXPECT_TRUE(orvit_macos_accessibility_trusted(false));
  EXPECT_TRUE(orvit_macos_accessibility_trusted(true));
  EXPECT_EQ(orvit::platform::macos_imp::query_permissions().accessibility, "granted");

  setenv("XDG_SESSION_TYPE", "wayland", 1);
  EXPECT_FALSE(orvit_macos_accessibility_trusted(false));
  unsetenv("XDG_SESSION_TYPE");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_FALSE(orvit_macos_accessibility_trusted(false));
  EXPECT_FALSE(orvit::platform::macos_imp::synthesize_paste_shortcut());
}

TEST_F(X11Fixture, PasteShortcutReachesTheFocusedWindowAsCtrlV) {
  ASSERT_TRUE(orvit::platform::macos_imp::synthesize_paste_shortcut());
  const std::vector<SeenKey> expected{
      {true, XK_Control_L, false},
      {true, XK_v, true},
      {false, XK_v, true},
      {false, XK_Control_L, true},
  };
  EXPECT_EQ(keys(expected.size()), expected);
}

TEST_F(X11Fixture, MediaPlayPauseReachesTheFocusedWindow) {
  orvit_macos_send_media_play_pause();
  const std::vector<SeenKey> expected{{true, XF86XK_AudioPlay, false}, {false, XF86XK_AudioPlay, false}};
  EXPECT_EQ(keys(expected.size()), expected);
}

TEST_F(X11Fixture, PasteReportsFailureWhenTheKeyboardHasNoVAndLeavesNoKeyDown) {
  Display* d = display();
  const KeyCode v = XKeysymToKeycode(d, XK_v);
  ASSERT_NE(v, 0);
  int per_code = 0;
  KeySym* old = XGetKeyboardMapping(d, v, 1, &per_code);
  std::vector<KeySym> none(static_cast<std::size_t>(per_code), NoSymbol);
  XChangeKeyboardMapping(d, v, per_code, none.data(), 1);
  XSync(d, False);
  XFree(old);

  EXPECT_FALSE(orvit::platform::macos_imp::synthesize_paste_shortcut());
  const std::vector<SeenKey> expected{{true, XK_Control_L, false}, {false, XK_Control_L, true}};
  EXPECT_EQ(keys(expected.size()), expected);
  char down[32];
  XQueryKeymap(d, down);
  for (char byte : down) EXPECT_EQ(byte, 0);
}
