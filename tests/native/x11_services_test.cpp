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

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "native/core/platform_services.hpp"
#include "orvit_native.h"
#include "tests/native/test_process.hpp"
#include "tests/native/x11_test_client.hpp"

using namespace std::chrono_literals;

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

using orvit::native_test::SeenKey;

}  // namespace

namespace orvit::native_test {

void PrintTo(const SeenKey& k, std::ostream* out) {
  const char* name = XKeysymToString(k.keysym);
  *out << (k.press ? "press " : "release ") << (name ? name : "?") << (k.control_held ? " +ctrl" : "");
}

}  // namespace orvit::native_test

namespace {

// A focused window on a private X server, recording the key events it receives.
class X11Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    display_.reset(XOpenDisplay(xvfb_.display().c_str()));
    ASSERT_NE(display_, nullptr);
    window_ = std::make_unique<orvit::native_test::FocusedWindow>(xvfb_.display());
    ASSERT_TRUE(window_->ready());
  }

  // Key events received until `count` arrived or nothing more came for a while.
  std::vector<SeenKey> keys(std::size_t count) {
    std::vector<SeenKey> seen;
    while (seen.size() < count) {
      auto key = window_->next_key(20s);
      if (!key) break;
      seen.push_back(*key);
    }
    return seen;
  }

  Display* display() { return display_.get(); }

 private:
  orvit::native_test::Xvfb xvfb_;
  std::unique_ptr<Display, DisplayCloser> display_;
  std::unique_ptr<orvit::native_test::FocusedWindow> window_;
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
