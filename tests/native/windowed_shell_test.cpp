// The windowed shell under Xvfb: which form the run call takes, the main window and the panels as a window
// manager sees them, closing and quitting, and the tray item through a fake tray host on a private session bus.

// clang-format off
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with its declarations.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <X11/keysym.h>
// clang-format on
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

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
  // The program's icon, for the window list and task switcher: width, height, then the pixels row by row.
  const std::vector<long> icon = x_->cardinals(main, "_NET_WM_ICON");
  ASSERT_GE(icon.size(), 2u + 33u);
  EXPECT_EQ(icon[0], 64);
  EXPECT_EQ(icon[1], 64);
  EXPECT_EQ((static_cast<unsigned long>(icon[2 + 32]) >> 24) & 0xff, 0xffu) << "the top edge's middle is opaque";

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

TEST_F(WindowedShellTest, PanelsUseAnRgbaVisualOnlyWhileTheScreenIsCompositedAndElseDrawOpaquely) {
  start_host();
  ASSERT_NE(main_window(), 0u);
  // No compositor: the panels take the screen's own visual, and the page's transparent margin is painted with the
  // card's own dark colour, so the panel shows as its card rather than as a card in a light rectangle (nor with
  // whatever the window held before).
  const Window pill = panel("orvit-pill");
  ASSERT_NE(pill, 0u);
  EXPECT_EQ(x_->depth(pill), 24);
  EXPECT_EQ(x_->depth(panel("orvit-banner")), 24);
  command("pill 1 356 60");
  const WindowFrame pill_shown{(kScreenWidth - 356) / 2, kScreenHeight - 82, 356, 60, true};
  ASSERT_TRUE(eventually([&] { return x_->frame(pill) == pill_shown; })) << x_->frame(pill);
  const auto dark = [](std::uint32_t rgb) { return ((rgb >> 16) & 0xFF) < 40 && (rgb & 0xFF) < 40; };
  EXPECT_TRUE(eventually([&] {
    const Screenshot shot = x_->grab(pill_shown.x, pill_shown.y, pill_shown.width, pill_shown.height);
    return shot.width > 0 && dark(shot.at(1, 1)) && dark(shot.at(354, 58)) && dark(shot.at(178, 30));
  })) << std::hex
      << x_->grab(pill_shown.x + 1, pill_shown.y + 1, 1, 1).at(0, 0);

  // A compositor starts: the panels change to an RGBA visual (new X windows), the shown pill stays shown.
  x_->act_as_compositor(true);
  std::optional<Window> rgba_pill;
  EXPECT_TRUE(eventually([&] {
    rgba_pill = x_->find_by_role("orvit-pill");
    return rgba_pill && x_->depth(*rgba_pill) == 32 && x_->frame(*rgba_pill) == pill_shown;
  }));
  EXPECT_TRUE(eventually([&] {
    const auto banner = x_->find_by_role("orvit-banner");
    return banner && x_->depth(*banner) == 32 && !x_->frame(*banner).mapped;
  }));
  // And back to the opaque form when it ends.
  x_->act_as_compositor(false);
  EXPECT_TRUE(eventually([&] {
    const auto opaque_pill = x_->find_by_role("orvit-pill");
    return opaque_pill && x_->depth(*opaque_pill) == 24 && x_->frame(*opaque_pill) == pill_shown;
  }));
  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
}

// The processes named like WebKit's web process among the descendants of `root`.
std::vector<pid_t> web_processes_below(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::vector<pid_t> named;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
    // A killed one stays a zombie until its parent reaps it.
    if (state != 'Z' && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) named.push_back(pid);
  }
  std::vector<pid_t> below;
  for (const pid_t pid : named) {
    for (pid_t p = parent[pid]; p > 1; p = parent[p]) {
      if (p == root) {
        below.push_back(pid);
        break;
      }
    }
  }
  return below;
}

// Whether `pid` runs (a child of ours that ended stays a zombie until it is reaped).
bool running(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(WindowedShellTest, WhenTheWebProcessIsKilledEveryPageLoadsAgain) {
  const auto page = [](const char* colour) {
    return std::string("<!doctype html><html><body style='margin:0;height:100vh;background:") + colour +
           "'></body></html>";
  };
  dir_.write("main.html", page("#0000ff"));
  start_host();
  const Window main = main_window();
  ASSERT_NE(main, 0u);
  const int centre_x = (kScreenWidth - 1080) / 2 + 540;
  const int centre_y = (kScreenHeight - 720) / 2 + 360;
  const auto centre = [&] { return x_->grab(centre_x, centre_y, 1, 1).at(0, 0); };
  ASSERT_TRUE(eventually([&] { return centre() == 0x0000ffu; })) << std::hex << centre();
  std::vector<pid_t> web;
  ASSERT_TRUE(eventually([&] { return !(web = web_processes_below(host_->pid())).empty(); }));

  // A page loaded from now on is green; the web process dies.
  dir_.write("main.html", page("#00ff00"));
  for (const pid_t pid : web) kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return centre() == 0x00ff00u; })) << std::hex << centre();
  // The pill, first shown after the crash, draws its page too.
  command("pill 1 356 60");
  const WindowFrame pill_shown{(kScreenWidth - 356) / 2, kScreenHeight - 82, 356, 60, true};
  const auto dark = [](std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) < 40 && ((rgb >> 8) & 0xFF) < 40 && (rgb & 0xFF) < 40;
  };
  EXPECT_TRUE(eventually([&] {
    const Screenshot shot = x_->grab(pill_shown.x, pill_shown.y, pill_shown.width, pill_shown.height);
    return shot.width > 0 && dark(shot.at(178, 30));
  }));
  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
}

TEST_F(WindowedShellTest, TheThreePagesShareOneWebProcess) {
  // A web process of its own for each page would cost some 50 MB more: the banner and the pill follow the main view.
  start_host();
  ASSERT_NE(main_window(), 0u);
  command("banner 1 0 0");
  command("pill 1 356 60");
  const auto dark = [](std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) < 40 && ((rgb >> 8) & 0xFF) < 40 && (rgb & 0xFF) < 40;
  };
  const auto draws = [&](int x, int y) {
    const Screenshot shot = x_->grab(x, y, 1, 1);
    return shot.width > 0 && dark(shot.at(0, 0));
  };
  // Both panels show their pages, so every view has its page loaded.
  ASSERT_TRUE(eventually([&] { return draws(kScreenWidth - 400 + 192, 12 + 69); }));
  ASSERT_TRUE(eventually([&] { return draws((kScreenWidth - 356) / 2 + 178, kScreenHeight - 82 + 30); }));
  EXPECT_EQ(web_processes_below(host_->pid()).size(), 1u);
  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
}

TEST_F(WindowedShellTest, AfterTheWebProcessEndsThePagesShareOneWebProcessAgainAndHiddenPanelsWaitToBeShown) {
  const auto page = [](const char* colour) {
    return std::string("<!doctype html><html><body style='margin:0;height:100vh;background:") + colour +
           "'></body></html>";
  };
  dir_.write("main.html", page("#0000ff"));
  start_host();
  ASSERT_NE(main_window(), 0u);
  const auto centre = [&] {
    return x_->grab((kScreenWidth - 1080) / 2 + 540, (kScreenHeight - 720) / 2 + 360, 1, 1).at(0, 0);
  };
  const auto dark = [](std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) < 40 && ((rgb >> 8) & 0xFF) < 40 && (rgb & 0xFF) < 40;
  };
  const auto draws = [&](int x, int y) {
    const Screenshot shot = x_->grab(x, y, 1, 1);
    return shot.width > 0 && dark(shot.at(0, 0));
  };
  const auto banner_draws = [&] { return draws(kScreenWidth - 400 + 192, 12 + 69); };
  const auto pill_draws = [&] { return draws((kScreenWidth - 356) / 2 + 178, kScreenHeight - 82 + 30); };
  ASSERT_TRUE(eventually([&] { return centre() == 0x0000ffu; })) << std::hex << centre();
  std::vector<pid_t> web;
  ASSERT_TRUE(eventually([&] { return (web = web_processes_below(host_->pid())).size() == 1u; }));

  // The web process dies with both panels hidden: the shown main page comes back, alone in a new web process.
  dir_.write("main.html", page("#00ff00"));
  kill(web[0], SIGKILL);
  ASSERT_TRUE(eventually([&] { return centre() == 0x00ff00u; })) << std::hex << centre();
  ASSERT_TRUE(eventually([&] {
    web = web_processes_below(host_->pid());
    return !web.empty();
  }));
  EXPECT_EQ(web.size(), 1u);
  // Shown now, the panels draw their pages in that same process.
  command("banner 1 0 0");
  command("pill 1 356 60");
  EXPECT_TRUE(eventually(banner_draws));
  EXPECT_TRUE(eventually(pill_draws));
  EXPECT_EQ(web_processes_below(host_->pid()).size(), 1u);

  // Ended again while all three show: all three come back, still in one web process.
  dir_.write("main.html", page("#0000ff"));
  for (const pid_t pid : web_processes_below(host_->pid())) kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return centre() == 0x0000ffu; })) << std::hex << centre();
  EXPECT_TRUE(eventually(banner_draws));
  EXPECT_TRUE(eventually(pill_draws));
  EXPECT_EQ(web_processes_below(host_->pid()).size(), 1u);
  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
}

// Whether the web process `pid` has told WebKit its process id (its launch is complete): it closes the socket it
// was given for that, whose number is its third argument. Killed before, it takes the program with it (WebKit
// aborts its launch); killed after, its page has not loaded yet.
bool launch_reported(pid_t pid) {
  std::istringstream args(read_file("/proc/" + std::to_string(pid) + "/cmdline"));
  std::string arg;
  for (int i = 0; i < 4 && std::getline(args, arg, '\0'); ++i) {
  }
  return !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos &&
         !std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd/" + arg);
}

TEST_F(WindowedShellTest, TwentyWebProcessKillsSomeRightAfterALaunchLeaveTheShellRunningWithOneWebProcess) {
  const auto page = [](std::uint32_t colour) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06x", colour);
    return std::string("<!doctype html><html><body style='margin:0;height:100vh;background:") + hex +
           "'></body></html>";
  };
  // Each kill's page differs from the two before it, so the colour shown is never one a killed process drew.
  const std::uint32_t colours[] = {0x0000ffu, 0x00ff00u, 0xff0000u};
  dir_.write("main.html", page(colours[0]));
  start_host();
  ASSERT_NE(main_window(), 0u);
  command("banner 1 0 0");
  command("pill 1 356 60");
  const auto centre = [&] {
    return x_->grab((kScreenWidth - 1080) / 2 + 540, (kScreenHeight - 720) / 2 + 360, 1, 1).at(0, 0);
  };
  // Presenting the window again now and then: it beats the back-off of a page that keeps losing its web process.
  auto last_show = std::chrono::steady_clock::now();
  const auto presenting = [&](auto done) {
    return [&, done] {
      if (std::chrono::steady_clock::now() - last_show > 300ms) {
        command("show");
        last_show = std::chrono::steady_clock::now();
      }
      return done();
    };
  };
  std::uint32_t shown = colours[0];
  std::set<pid_t> killed;
  std::vector<pid_t> web;
  for (int kill_number = 1; kill_number <= 20; ++kill_number) {
    // Every third kill comes as soon as the new web process has launched; the others once its page shows.
    const bool at_launch = kill_number % 3 == 0;
    ASSERT_TRUE(eventually(presenting([&] {
                             web = web_processes_below(host_->pid());
                             if (web.size() != 1u || killed.contains(web[0])) return false;
                             return at_launch ? launch_reported(web[0]) : centre() == shown;
                           }),
                           60s))
        << web.size() << " web processes before kill " << kill_number << ", " << std::hex << centre();
    shown = colours[kill_number % 3];
    dir_.write("main.html", page(shown));
    killed.insert(web[0]);
    kill(web[0], SIGKILL);
    ASSERT_TRUE(running(host_->pid())) << "the shell ended after kill " << kill_number;
  }
  EXPECT_TRUE(eventually(presenting([&] { return centre() == shown; }), 60s)) << std::hex << centre();
  EXPECT_TRUE(running(host_->pid()));
  EXPECT_EQ(web_processes_below(host_->pid()).size(), 1u);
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
  // The main page has gone with its window; a web process that ends now still leaves the pill its page.
  // (Only web processes whose launch is complete: WebKit may start one to have it ready once a page closes.)
  std::vector<pid_t> web;
  ASSERT_TRUE(eventually([&] {
    web = web_processes_below(host_->pid());
    return std::all_of(web.begin(), web.end(), launch_reported);
  }));
  for (const pid_t pid : web) kill(pid, SIGKILL);
  command("pill 1 356 60");
  EXPECT_TRUE(eventually([&] {
    const Screenshot shot = x_->grab((kScreenWidth - 356) / 2 + 178, kScreenHeight - 82 + 30, 1, 1);
    const std::uint32_t rgb = shot.width > 0 ? shot.at(0, 0) : 0xffffffu;
    return ((rgb >> 16) & 0xFF) < 40 && ((rgb >> 8) & 0xFF) < 40 && (rgb & 0xFF) < 40;
  }));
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

TEST_F(WindowedShellTest, ASessionBusThatGoesAwayTakesTheTrayItemButNotTheProgram) {
  FakeTrayHost tray;
  ASSERT_TRUE(tray.ready()) << "dbus-daemon did not start";
  start_host({"--watchdog-ms", "60000"}, &tray);
  ASSERT_TRUE(tray.wait_for_item(30s));
  command("bus");
  ASSERT_EQ(next_line(), "bus closed=0");
  tray.stop_bus();
  // Once the connection has seen the bus go (GLib would have raised SIGTERM by then), the shell's loop still runs:
  // a write goes through it, and after one round trip through the loop the next one still finds it running.
  EXPECT_TRUE(eventually([&] {
    command("bus");
    return next_line() == "bus closed=1";
  }));
  command("write \"a\"");
  (void)next_line();
  command("write \"b\"");
  EXPECT_EQ(next_line(), "write 1");
  command("quit");
  EXPECT_EQ(next_line(), "ended terminating=1");
}

// The display goes away under the shell (the X server ends): the core hears a Quit, as from the tray, and the
// process ends with status 0 once the core asks it to quit, or after the watchdog's delay, or at once without a
// core; the tray icon's temporary folder goes either way.
TEST(DisplayLoss, TheCoreStopsSafelyThenTheProcessEndsWithStatusZeroWithoutItsTemporaryFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool core_answers;
  };
  const Case cases[] = {
      {"core answers", {"--watchdog-ms", "60000"}, true},
      {"core silent", {"--watchdog-ms", "300"}, false},
      {"no core", {"--no-menu-callback"}, false},
  };
  for (const auto& c : cases) {
    Xvfb xvfb("640x480x24");
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    FakeTrayHost tray;
    ASSERT_TRUE(tray.ready()) << "dbus-daemon did not start";
    TempDir dir;
    dir.write("main.html", "<!doctype html><html><body>Main</body></html>");
    std::vector<std::string> argv{NATIVE_SERVICE_HOST, "shell"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("file://" + dir.path() + "/main.html");
    ChildProcess host(argv, environment_with({"DISPLAY=" + xvfb.display(), "DBUS_SESSION_BUS_ADDRESS=" + tray.address(),
                                              "XDG_RUNTIME_DIR=" + dir.path(), "NO_AT_BRIDGE=1"},
                                             {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "GDK_BACKEND"}));
    ASSERT_EQ(host.read_line(30s), "ready") << c.name;
    ASSERT_TRUE(tray.wait_for_item(30s)) << c.name;
    const std::string folder = tray.item_property("IconThemePath").value_or("");
    ASSERT_TRUE(std::filesystem::exists(folder)) << c.name;

    xvfb.stop();
    if (c.args[0] != "--no-menu-callback") {
      std::optional<std::string> line;
      while ((line = host.read_line(30s)) && line->starts_with("input ")) {
      }
      EXPECT_EQ(line, "menu 4") << c.name;
      if (c.core_answers) {
        // Still running while the core stops: it answers without a display.
        ASSERT_TRUE(host.write_line("locale")) << c.name;
        EXPECT_EQ(host.read_line(30s), "locale C") << c.name;
        ASSERT_TRUE(host.write_line("quit")) << c.name;
      }
    }
    EXPECT_EQ(host.wait(), 0) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder)) << c.name;
  }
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
