// The windowed shell under Xvfb: which form the run call takes, the main window and the panels as a window
// manager sees them, closing and quitting, and the tray item through a fake tray host on a private session bus.

// clang-format off
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with its declarations.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <X11/keysym.h>
// clang-format on
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "tests/native/windowed_shell_fixture.hpp"
#include "tests/native/x11_test_client.hpp"

namespace orvit::native_test {
namespace {

using namespace std::chrono_literals;
using testing::IsSupersetOf;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

TEST(ShellRunForm, HeadlessWithTheUrlLineWhenThereIsNoX11DisplayToOpen) {
  // No server answers there: Xvfb takes the lowest free numbers, and a desktop has :0 or :1.
  const std::string dead_display = ":4093";
  struct Case {
    const char* name;
    std::vector<std::string> set;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"no display", {}, {"DISPLAY", "WAYLAND_DISPLAY"}},
      {"Wayland only", {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"}, {"DISPLAY"}},
      {"no X server at DISPLAY", {"DISPLAY=" + dead_display}, {"WAYLAND_DISPLAY"}},
  };
  const std::string main_url = "http://127.0.0.1:41234/app?token=0123abcd";
  for (const auto& c : cases) {
    auto set = c.set;
    set.push_back("NO_AT_BRIDGE=1");
    ChildProcess host({NATIVE_SERVICE_HOST, "shell", main_url, "http://127.0.0.1:41234/banner?token=0123abcd",
                       "http://127.0.0.1:41234/pill?token=0123abcd"},
                      environment_with(set, c.removed));
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.read_line(30s), main_url) << c.name;
    EXPECT_EQ(host.read_line(30s), "ready") << c.name;
    ASSERT_TRUE(host.write_line("quit"));
    EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n") << c.name;
  }
}

TEST_F(WindowedShellTest, WindowedOnAWorkingX11DisplayPrintsNothingKeepsTheLocaleAndQuitsGracefullyOnSigterm) {
  start_host({}, nullptr, {"LC_ALL=C.UTF-8"});
  const Window main = main_window();
  ASSERT_NE(main, 0u);
  EXPECT_TRUE(eventually([&] { return x_->frame(main).mapped; }));
  // GTK leaves the process in the "C" locale the core's number formatting relies on, whatever the user's is.
  command("locale");
  EXPECT_EQ(next_line(), "locale C");
  // A signal takes the tray's graceful quit: the core hears of it and ends the run.
  host_->send_signal(SIGTERM);
  EXPECT_EQ(next_line(), "menu 4");
  command("quit");
  EXPECT_EQ(host_->read_rest(30s), "ended terminating=1\n");
  EXPECT_EQ(host_->wait(), 0);
}

TEST_F(WindowedShellTest, MainWindowCentredAndPanelsPlacedSizedAndHiddenWithoutTakingTheFocus) {
  ASSERT_EQ(x_->screen_width(), kScreenWidth);
  start_host();
  const Window main = main_window();
  ASSERT_NE(main, 0u);
  const WindowFrame centred{(kScreenWidth - 1080) / 2, (kScreenHeight - 720) / 2, 1080, 720, true};
  EXPECT_TRUE(eventually([&] { return x_->frame(main) == centred; })) << x_->frame(main);
  EXPECT_EQ(x_->minimum_size(main), (std::pair{820, 560}));

  const Window banner = panel("orvit-banner");
  const Window pill = panel("orvit-pill");
  ASSERT_NE(banner, 0u);
  ASSERT_NE(pill, 0u);
  EXPECT_FALSE(x_->frame(banner).mapped);
  EXPECT_FALSE(x_->frame(pill).mapped);
  // The main window has the focus once presented; the panels must leave it there.
  ASSERT_TRUE(eventually([&] { return x_->focus() == main; }));

  command("banner 1 0 0");
  const WindowFrame banner_shown{kScreenWidth - 400, 12, 384, 138, true};
  EXPECT_TRUE(eventually([&] { return x_->frame(banner) == banner_shown; })) << x_->frame(banner);
  command("pill 1 356 60");
  const WindowFrame pill_shown{(kScreenWidth - 356) / 2, kScreenHeight - 82, 356, 60, true};
  EXPECT_TRUE(eventually([&] { return x_->frame(pill) == pill_shown; })) << x_->frame(pill);
  EXPECT_EQ(x_->focus(), main);

  for (Window p : {banner, pill}) {
    EXPECT_THAT(x_->atoms(p, "_NET_WM_STATE"),
                IsSupersetOf({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_SKIP_PAGER"}));
    EXPECT_EQ(x_->atoms(p, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"});
    const auto motif = x_->cardinals(p, "_MOTIF_WM_HINTS");  // flags, functions, decorations, ...
    ASSERT_GE(motif.size(), 3u);
    EXPECT_NE(motif[0] & 2, 0) << "decorations hint set";
    EXPECT_EQ(motif[2], 0) << "no decorations";
    EXPECT_EQ(x_->input_hint(p), false);
  }

  // The pill shows its page: the dark card fills its middle, drawn above the white root.
  const auto dark = [](std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) < 40 && ((rgb >> 8) & 0xFF) < 40 && (rgb & 0xFF) < 40;
  };
  Screenshot shot;
  const bool card_shown = eventually([&] {
    shot = x_->grab(pill_shown.x, pill_shown.y, pill_shown.width, pill_shown.height);
    return shot.width > 0 && dark(shot.at(178, 30)) && dark(shot.at(40, 30)) && dark(shot.at(316, 30));
  });
  if (!card_shown) {
    const std::string path = testing::TempDir() + "/pill-area.png";
    shot.save_png(path);
    ADD_FAILURE() << "no dark card in the pill's area; screenshot at " << path;
  }

  command("pill 0 356 60");
  command("banner 0 296 54");
  EXPECT_TRUE(eventually([&] { return !x_->frame(pill).mapped && !x_->frame(banner).mapped; }));
  EXPECT_EQ(x_->focus(), main);
  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
}

TEST_F(WindowedShellTest, KeysInOurWindowsAndInOthersAreReportedOnceAndAShownPillLeavesTheFocusWhereItWas) {
  start_host({"--watchdog-ms", "60000"});
  const Window main = main_window();
  ASSERT_TRUE(eventually([&] { return x_->frame(main).mapped && x_->focus() == main; }));
  // A key typed into the main window: the global feed reports it, and nothing else does.
  press_key(XK_space);
  EXPECT_EQ(next_input(), "input 2 49 0");

  // Another program's window takes the focus; a key typed there is reported once as well.
  FocusedWindow other(xvfb_.display());
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(eventually([&] { return x_->focus() != main; }));
  press_key(XK_Escape);
  EXPECT_EQ(next_input(), "input 2 53 0");
  const auto escape = other.next_key(std::chrono::seconds(20));
  EXPECT_TRUE(escape && escape->press && escape->keysym == XK_Escape);

  // The pill shows over it, and the next key (a paste, say) still goes to the other program.
  const Window pill = panel("orvit-pill");
  command("pill 1 356 60");
  ASSERT_TRUE(eventually([&] { return x_->frame(pill).mapped; }));
  press_key(XK_x);
  std::optional<SeenKey> typed;
  while ((typed = other.next_key(std::chrono::seconds(20))) && !typed->press) {
  }
  EXPECT_TRUE(typed && typed->keysym == XK_x);
  EXPECT_EQ(next_input(), "input 2 65535 0");

  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
  EXPECT_EQ(next_input(std::chrono::milliseconds(0)), std::nullopt) << "a key reported twice";
}

TEST_F(WindowedShellTest, ClosingTheMainWindowHidesItUntilAQuitIsInProgress) {
  start_host({"--watchdog-ms", "60000"});
  const Window main = main_window();
  ASSERT_TRUE(eventually([&] { return x_->frame(main).mapped && x_->focus() == main; }));

  x_->request_close(main);
  EXPECT_TRUE(eventually([&] { return !x_->frame(main).mapped; }));
  command("show");
  EXPECT_TRUE(eventually([&] { return x_->frame(main).mapped && x_->focus() == main; }));
  EXPECT_EQ(x_->find_by_title("Orvit Desktop"), main) << "the same window, with its page";

  press_ctrl(XK_h);
  EXPECT_TRUE(eventually([&] { return !x_->frame(main).mapped; }));
  command("show");
  ASSERT_TRUE(eventually([&] { return x_->frame(main).mapped && x_->focus() == main; }));

  press_ctrl(XK_q);
  EXPECT_EQ(next_line(), "menu 4");
  x_->request_close(main);
  EXPECT_TRUE(eventually([&] { return !x_->find_by_title("Orvit Desktop").has_value(); }));
  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
}

TEST_F(WindowedShellTest, QuitEndsOnTheCoresAnswerOrByItselfOrAtOnceWithoutACore) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool core_answers;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"core answers", {"--watchdog-ms", "60000"}, true, {"menu 4", "ended terminating=1"}},
      {"core silent", {"--watchdog-ms", "300"}, false, {"menu 4", "ended terminating=1"}},
      {"no core", {"--no-menu-callback"}, false, {"ended terminating=1"}},
  };
  for (const auto& c : cases) {
    start_host(c.args);
    const Window main = main_window();
    ASSERT_TRUE(eventually([&] { return x_->frame(main).mapped && x_->focus() == main; })) << c.name;
    press_ctrl(XK_q);
    EXPECT_EQ(next_line(), c.expected[0]) << c.name;
    if (c.core_answers) command("quit");
    for (std::size_t i = 1; i < c.expected.size(); ++i) EXPECT_EQ(next_line(), c.expected[i]) << c.name;
    EXPECT_EQ(host_->wait(), 0) << c.name;
    EXPECT_TRUE(eventually([&] { return !x_->find_by_title("Orvit Desktop").has_value(); })) << c.name;
  }
}

TEST_F(WindowedShellTest, TrayItemRegistersWithItsTitleMenuActionsAndBadge) {
  FakeTrayHost tray;
  ASSERT_TRUE(tray.ready()) << "dbus-daemon did not start";
  start_host({"--watchdog-ms", "60000"}, &tray);
  ASSERT_TRUE(tray.wait_for_item(30s));
  EXPECT_EQ(tray.item_property("Title"), "Orvit Desktop: Automatic Call Recorder & Right Alt Voice Dictation");
  EXPECT_EQ(tray.item_property("Id"), "orvit-desktop");
  EXPECT_EQ(tray.item_property("Status"), "Active");
  EXPECT_EQ(tray.item_property("Category"), "ApplicationStatus");

  // The icon is drawn into an owner-only file of a private folder in the runtime directory.
  const auto folder = tray.item_property("IconThemePath").value_or("");
  const auto icon = folder + "/" + tray.item_property("IconName").value_or("") + ".png";
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(folder.starts_with(dir_.path() + "/"));
  ASSERT_EQ(stat(icon.c_str(), &st), 0) << icon;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);

  const auto entries = tray.menu_entries();
  std::vector<std::string> shown;
  for (const auto& e : entries) shown.push_back(e.type == "separator" ? "---" : e.label);
  ASSERT_EQ(shown, (std::vector<std::string>{"Open Orvit Desktop", "Start / Stop Call Recording",
                                             "How Orvit Works & Permissions", "---", "Quit Orvit Desktop"}));

  // "Open" and "How it works" bring the hidden main window back before the core hears of them.
  const Window main = main_window();
  const int actions[] = {1, 2, 3};
  const int entry_of[] = {0, 0, 1, 2};  // the menu entry of each action
  for (int action : actions) {
    x_->request_close(main);
    ASSERT_TRUE(eventually([&] { return !x_->frame(main).mapped; }));
    ASSERT_TRUE(tray.click(entries[entry_of[action]].id));
    EXPECT_EQ(next_line(), "menu " + std::to_string(action));
    if (action != 2) {
      EXPECT_TRUE(eventually([&] { return x_->frame(main).mapped; })) << action;
    }
  }

  // A middle click on the item does what "Open" does.
  x_->request_close(main);
  ASSERT_TRUE(eventually([&] { return !x_->frame(main).mapped; }));
  ASSERT_TRUE(tray.secondary_activate());
  EXPECT_EQ(next_line(), "menu 1");
  EXPECT_TRUE(eventually([&] { return x_->frame(main).mapped; }));

  command("badge REC 00:04");
  EXPECT_TRUE(eventually([&] { return tray.item_property("XAyatanaLabel") == "REC 00:04"; }));
  command("badge ");
  EXPECT_TRUE(eventually([&] { return tray.item_property("XAyatanaLabel") == ""; }));

  ASSERT_TRUE(tray.click(entries[4].id));
  EXPECT_EQ(next_line(), "menu 4");
  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
  host_->wait();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the icon's folder goes with the shell";
}

TEST_F(WindowedShellTest, APageConfirmAsksOnTheMainWindowAndTheAnswerReachesThePage) {
  // The page asks at once and paints its answer: green for true, red for false.
  dir_.write("main.html",
             "<!doctype html><html><body style='margin:0;height:100vh;background:#fff'><script>"
             "setTimeout(() => { document.body.style.background = confirm('Delete this meeting?') ? '#00ff00' : "
             "'#ff0000'; }, 300);</script></body></html>");
  struct Case {
    unsigned long keysym;
    std::uint32_t colour;
  };
  for (const Case& c : {Case{XK_Return, 0x00ff00u}, Case{XK_Escape, 0xff0000u}}) {
    start_host();
    const Window main = main_window();
    ASSERT_TRUE(eventually([&] { return x_->frame(main).mapped; }));
    // A modal dialog on the main window; "Confirm" is its default button.
    std::optional<Window> dialog;
    ASSERT_TRUE(
        eventually([&] { return (dialog = x_->find_mapped_by_type("_NET_WM_WINDOW_TYPE_DIALOG")).has_value(); }));
    EXPECT_EQ(x_->transient_for(*dialog), main);
    EXPECT_THAT(x_->atoms(*dialog, "_NET_WM_STATE"), testing::Contains("_NET_WM_STATE_MODAL"));
    x_->set_focus(*dialog);
    press_key(c.keysym);
    EXPECT_TRUE(eventually([&] { return x_->grab(260 + 540, 140 + 360, 1, 1).at(0, 0) == c.colour; }))
        << std::hex << x_->grab(260 + 540, 140 + 360, 1, 1).at(0, 0);
    command("quit");
    EXPECT_EQ(next_line(), "ended terminating=1");
  }
}

}  // namespace
}  // namespace orvit::native_test
