// The real orvit-desktop, windowed under Xvfb, signed out, with a fake tray host and the fake cloud: it shows its
// main window and hidden panels, prints no URL line, registers its tray item, answers a Right Alt tap with the pill's
// sign-in card (which hides itself again), and the tray's Quit ends it with status 0.

// clang-format off
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with its declarations.
#include <gtest/gtest.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fake_cloud/fake_cloud_server.hpp"
#include "tests/native/fake_tray_host.hpp"
#include "tests/native/test_process.hpp"
#include "tests/native/x11_windows.hpp"

// Xlib's macros (Status) clash with the program's headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvit::native_test {
namespace {

using namespace std::chrono_literals;

// The program under test: the build's, or another copy (a release tree, an installed one) named by the
// environment.
std::string program_path() {
  const char* chosen = std::getenv("ORVIT_DESKTOP_BINARY");
  return chosen != nullptr && chosen[0] != '\0' ? chosen : ORVIT_DESKTOP_BINARY;
}

// The path of the windowed module the process mapped, or "" when it has none.
std::string mapped_module(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find('/');
    if (at != std::string::npos && line.ends_with("/orvit-desktop-windowed.so")) return line.substr(at);
  }
  return {};
}

TEST(WindowedBinary, SignedOutShowsItsWindowsAndTrayAndQuitsFromTheTrayWithStatusZero) {
  Xvfb xvfb("1600x1000x24");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  FakeTrayHost tray;
  ASSERT_TRUE(tray.ready()) << "dbus-daemon did not start";
  auto cloud = fake_cloud::FakeCloudServer::start();
  ASSERT_TRUE(cloud);
  TempDir home;
  home.write("config.json", "{\"serverUrl\": \"" + cloud->url() + "\"}", 0600);

  const std::filesystem::path program = std::filesystem::canonical(program_path());
  ChildProcess app(
      {program.string()},
      environment_with({"DISPLAY=" + xvfb.display(), "DBUS_SESSION_BUS_ADDRESS=" + tray.address(),
                        "ORVIT_DESKTOP_HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(), "NO_AT_BRIDGE=1"},
                       {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "GDK_BACKEND"}));
  ASSERT_TRUE(app.started());

  X11Windows x(xvfb.display());
  ASSERT_TRUE(x.connected());
  std::optional<Window> main;
  ASSERT_TRUE(eventually([&] { return (main = x.find_by_title("Orvit Desktop")).has_value(); }, 30s));
  // The windows come from the module beside the program, or from the installed library folder next to it.
  const std::string module = mapped_module(app.pid());
  const auto folder = program.parent_path();
  const bool beside = module == (folder / "orvit-desktop-windowed.so").string();
  const bool installed = module.starts_with(folder.parent_path().string() + "/lib/") &&
                         module.ends_with("/orvit-desktop/orvit-desktop-windowed.so");
  EXPECT_TRUE(beside || installed) << "module " << module << " for " << program;
  const WindowFrame centred{(1600 - 1080) / 2, (1000 - 720) / 2, 1080, 720, true};
  EXPECT_TRUE(eventually([&] { return x.frame(*main) == centred; })) << x.frame(*main);
  // The panels are made just after the main window shows.
  for (const char* role : {"orvit-banner", "orvit-pill"}) {
    std::optional<Window> panel;
    ASSERT_TRUE(eventually([&] { return (panel = x.find_by_role(role)).has_value(); })) << role;
    EXPECT_FALSE(x.frame(*panel).mapped) << role;
  }

  ASSERT_TRUE(tray.wait_for_item(30s));

  ASSERT_TRUE(eventually([&] { return x.focus() == *main; }));
  // Right Alt tapped: the launcher hears it through the global feed and, signed out, shows the sign-in card.
  const KeyCode right_alt = XKeysymToKeycode(x.display(), XK_Alt_R);
  const auto pill = x.find_by_role("orvit-pill");
  ASSERT_TRUE(pill.has_value());
  const WindowFrame pill_shown{(1600 - 356) / 2, 1000 - 82, 356, 60, true};
  // Its "Sign in" button, in the page's indigo, is drawn in the pill's area.
  const auto indigo = [](std::uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return std::abs(r - 0x4f) < 24 && std::abs(g - 0x46) < 24 && std::abs(b - 0xe5) < 24;
  };
  Screenshot shot;
  bool card_shown = false;
  // A busy machine may still be loading the pill's page at the first tap, and the card hides itself again before
  // the page could draw it: then the next tap shows it on the loaded page.
  for (int tap = 0; tap < 3 && !card_shown; ++tap) {
    XTestFakeKeyEvent(x.display(), right_alt, True, CurrentTime);
    XTestFakeKeyEvent(x.display(), right_alt, False, CurrentTime);
    XSync(x.display(), False);
    ASSERT_TRUE(eventually([&] { return x.frame(*pill) == pill_shown; })) << x.frame(*pill);
    ASSERT_TRUE(eventually([&] {
      shot = x.grab(pill_shown.x, pill_shown.y, pill_shown.width, pill_shown.height);
      card_shown = std::any_of(shot.pixels.begin(), shot.pixels.end(), indigo);
      return card_shown || !x.frame(*pill).mapped;
    }));
  }
  if (!card_shown) {
    const std::string path = testing::TempDir() + "/signed-out-pill.png";
    shot.save_png(path);
    ADD_FAILURE() << "no sign-in button in the pill's area after three taps; screenshot at " << path;
  }
  EXPECT_EQ(x.focus(), *main) << "the pill took the focus";
  // The card hides itself a few seconds later.
  EXPECT_TRUE(eventually([&] { return !x.frame(*pill).mapped; }, 30s));

  // The menu is published on the bus after the item registers; under load it can come a while later.
  decltype(tray.menu_entries()) entries;
  ASSERT_TRUE(eventually(
      [&] {
        entries = tray.menu_entries();
        return entries.size() == 5u;
      },
      30s))
      << entries.size() << " menu entries";
  EXPECT_EQ(entries[4].label, "Quit Orvit Desktop");
  ASSERT_TRUE(tray.click(entries[4].id));
  EXPECT_EQ(app.wait(), 0);

  // The log goes to standard output; the windowed form adds no line with the page URL and its token.
  const std::string output = app.read_rest(5s);
  EXPECT_EQ(output.find("/app?token="), std::string::npos) << output;
  EXPECT_FALSE(x.find_by_title("Orvit Desktop").has_value());
}

}  // namespace
}  // namespace orvit::native_test
