// The input feed and the clipboard of a running shell (the service host) on a private Xvfb: raw events of XTest
// presses as the launcher receives them, the program's own keys left out, and the clipboard against another X
// client's text.

// clang-format off
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with its declarations.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// clang-format on

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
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
  Display* display() const { return display_.get(); }

  void key(KeySym sym, bool press) {
    XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), sym), press, CurrentTime);
    XSync(display_.get(), False);
  }
  void keycode(unsigned code, bool press) {
    XTestFakeKeyEvent(display_.get(), code, press, CurrentTime);
    XSync(display_.get(), False);
  }
  void button(unsigned number, bool press) {
    XTestFakeButtonEvent(display_.get(), number, press, CurrentTime);
    XSync(display_.get(), False);
  }
  // Types `typed` with `held` held down (Right Alt and Q: AltGr+Q where Right Alt is AltGr).
  void chord(unsigned held, unsigned typed) {
    keycode(held, true);
    keycode(typed, true);
    keycode(typed, false);
    keycode(held, false);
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

// Sets the server's keyboard layout as a user would; the feed learns of it through the map-change notices.
void set_layout(const std::string& display, const std::string& layout) {
  ChildProcess setxkbmap({"/usr/bin/setxkbmap", "-display", display, layout}, environment_with({}));
  ASSERT_EQ(setxkbmap.wait(), 0) << layout;
}

// The key's symbol at `level` of `group` in the server's current map.
KeySym keysym_now(Display* display, unsigned keycode, int level, int group = 0) {
  XkbDescPtr map = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (map == nullptr) return NoSymbol;
  const KeySym sym = group < XkbKeyNumGroups(map, keycode) && level < XkbKeyGroupWidth(map, keycode, group)
                         ? XkbKeySymEntry(map, keycode, level, group)
                         : NoSymbol;
  XkbFreeKeyboard(map, 0, True);
  return sym;
}

// The input lines up to and including `last`.
std::vector<std::string> inputs_until(ChildProcess& host, const std::string& last) {
  std::vector<std::string> inputs;
  while (auto line = host.read_line(30s)) {
    inputs.push_back(*line);
    if (*line == last) break;
  }
  return inputs;
}

TEST_F(ShellOnXvfb, AltGrTypingNeverReachesTheCoreAsTheDictationKeyAndAHoldAloneDoes) {
  constexpr unsigned kRightAltKey = 108;  // evdev's RALT, Alt_R on "us" and ISO_Level3_Shift on "de"
  constexpr unsigned kQKey = 24;
  auto host = start_host(name());  // the map read at start: "us"
  set_layout(name(), "de");
  ASSERT_EQ(keysym_now(display(), kRightAltKey, 0), XK_ISO_Level3_Shift);
  ASSERT_EQ(keysym_now(display(), kQKey, 2), XK_at);  // AltGr+Q types "@"

  // AltGr+Q, then Escape as the marker: no press of the dictation key, only its unpaired release.
  chord(kRightAltKey, kQKey);
  key(XK_Escape, true);
  key(XK_Escape, false);
  EXPECT_EQ(inputs_until(host, "input 2 53 0"),
            (std::vector<std::string>{"input 2 65535 524288", "input 1 61 0", "input 2 53 0"}));

  // Held alone: the press arrives once the span has passed, with nothing else sent meanwhile; a tap arrives whole.
  keycode(kRightAltKey, true);
  EXPECT_EQ(host.read_line(30s), "input 1 61 524288");
  keycode(kRightAltKey, false);
  keycode(kRightAltKey, true);
  keycode(kRightAltKey, false);
  EXPECT_EQ(inputs_until(host, "input 1 61 0"), std::vector<std::string>{"input 1 61 0"});
  EXPECT_EQ(inputs_until(host, "input 1 61 0"), (std::vector<std::string>{"input 1 61 524288", "input 1 61 0"}));

  // Back on "us" Right Alt is a plain Alt: its press comes before the key typed with it.
  set_layout(name(), "us");
  chord(kRightAltKey, kQKey);
  EXPECT_EQ(inputs_until(host, "input 1 61 0"),
            (std::vector<std::string>{"input 1 61 524288", "input 2 65535 524288", "input 1 61 0"}));
}

// With several layouts ("us,de", "pl,us" with a switcher) Right Alt is AltGr in some groups only: the hold-back
// follows the group the user has switched to.
TEST_F(ShellOnXvfb, OnAMultiLayoutKeyboardTheAltGrHoldBackFollowsTheActiveGroup) {
  constexpr unsigned kRightAltKey = 108;
  constexpr unsigned kQKey = 24;
  auto host = start_host(name());
  set_layout(name(), "us,de");
  ASSERT_EQ(keysym_now(display(), kRightAltKey, 0, 0), XK_Alt_R);
  ASSERT_EQ(keysym_now(display(), kRightAltKey, 0, 1), XK_ISO_Level3_Shift);
  const auto lock_group = [&](unsigned group) {
    ASSERT_TRUE(XkbLockGroup(display(), XkbUseCoreKbd, group));
    XSync(display(), False);
  };
  // AltGr+Q, then Escape as the marker.
  const auto altgr_q = [&] {
    chord(kRightAltKey, kQKey);
    key(XK_Escape, true);
    key(XK_Escape, false);
    return inputs_until(host, "input 2 53 0");
  };
  const std::vector<std::string> held_back{"input 2 65535 524288", "input 1 61 0", "input 2 53 0"};
  const std::vector<std::string> plain_alt{"input 1 61 524288", "input 2 65535 524288", "input 1 61 0", "input 2 53 0"};
  lock_group(1);  // German: AltGr+Q types "@" and the dictation key's press never reaches the core
  EXPECT_EQ(altgr_q(), held_back);
  lock_group(0);  // English: a plain Alt, reported at once
  EXPECT_EQ(altgr_q(), plain_alt);
  lock_group(1);
  EXPECT_EQ(altgr_q(), held_back);
}

// A press reported late (held back while it might still become AltGr typing) keeps the time it was made, so the
// span counts toward the hold; times are Unix epoch ms.
TEST_F(ShellOnXvfb, APressHeldBackKeepsTheTimeItWasMade) {
  constexpr unsigned kRightAltKey = 108;
  auto host = start_host(name(), {}, {"--input-times"});
  set_layout(name(), "de");
  const auto time_of = [](const std::optional<std::string>& line) -> std::int64_t {
    const auto at = line ? line->find(" @") : std::string::npos;
    return at == std::string::npos ? -1 : std::stoll(line->substr(at + 2));
  };
  const auto epoch_now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t before = epoch_now();
  keycode(kRightAltKey, true);
  const auto press = host.read_line(30s);
  keycode(kRightAltKey, false);
  const auto release = host.read_line(30s);
  ASSERT_TRUE(press && press->starts_with("input 1 61 524288 @")) << press.value_or("(none)");
  ASSERT_TRUE(release && release->starts_with("input 1 61 0 @")) << release.value_or("(none)");
  // The release came after the press was reported, at least the whole held-back span after the press was made.
  EXPECT_GE(time_of(release) - time_of(press), 319) << *press << " / " << *release;  // less the ms rounding
  EXPECT_GE(time_of(press) + 50, before);  // the clocks agree within the server's rounding
  EXPECT_LE(time_of(release), epoch_now() + 50);
}

// The paste's wait: the feed knows which modifiers the user holds, and a wait ends as soon as the last goes up.
TEST_F(ShellOnXvfb, TheWaitForModifiersEndsWhenTheLastOneGoesUp) {
  auto host = start_host(name());
  EXPECT_EQ(ask(host, "mods 0", "mods"), "mods 1");  // none held
  key(XK_Control_L, true);
  key(XK_Alt_L, true);
  ASSERT_EQ(inputs_until(host, "input 1 58 786432").back(), "input 1 58 786432");  // the feed has seen both
  EXPECT_EQ(ask(host, "mods 50", "mods"), "mods 0");
  // A limit far beyond the read's: only an answer at the release arrives in time.
  host.write_line("mods 600000");
  key(XK_Alt_L, false);
  key(XK_Control_L, false);
  std::optional<std::string> answer;
  while ((answer = host.read_line(30s)) && !answer->starts_with("mods")) {
  }
  EXPECT_EQ(answer, "mods 1");
}

// A modifier pressed after the wait for the modifiers (Shift caught a moment before the paste) would make the paste
// Ctrl+Shift+V in the user's window: the paste reads the server's own state as it posts, and posts nothing then.
TEST_F(ShellOnXvfb, APasteWhileTheUserHoldsAModifierPostsNothing) {
  auto host = start_host(name());
  std::vector<std::string> inputs;
  key(XK_Shift_L, true);
  EXPECT_EQ(ask(host, "paste", "paste", &inputs), "paste 0");
  key(XK_Shift_L, false);
  EXPECT_EQ(ask(host, "paste", "paste", &inputs), "paste 1");
  // Escape as the marker: the shift came and went, and no key of a paste reached the feed as the user's.
  key(XK_Escape, true);
  key(XK_Escape, false);
  for (const auto& line : inputs_until(host, "input 2 53 0")) inputs.push_back(line);
  EXPECT_EQ(inputs, (std::vector<std::string>{"input 1 56 131072", "input 1 56 0", "input 2 53 0"}));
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

// A form that does not fit what is left of the limit is left out; the others come back. Forms with the same bytes
// (a GTK owner names one BMP three ways) count once.
TEST_F(ShellOnXvfb, ASavedClipboardComesBackInEveryFormThatFitsTheLimit) {
  const auto bytes = [](std::size_t size, int step) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * step);
    return data;
  };
  const std::string png = bytes(3000, 7);
  const std::string tiff = bytes(6200, 5);
  const std::string bmp = bytes(6200, 3);
  const std::vector<orvit::native_test::ClipboardForm> forms{
      {"text/html", "<b>before</b>"}, {"image/tiff", tiff},    {"image/bmp", bmp},
      {"image/x-bmp", bmp},           {"image/x-MS-bmp", bmp}, {"image/png", png}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> kept;
    std::vector<std::string> left_out;
  };
  const Case cases[] = {
      {"within the limit", {}, {"text/html", "image/png", "image/tiff", "image/bmp", "image/x-MS-bmp"}, {}},
      {"aliases counted once", {"--clipboard-limit", "16000"}, {"image/png", "image/tiff", "image/x-bmp"}, {}},
      {"past the limit", {"--clipboard-limit", "10000"}, {"text/html", "image/png"}, {"image/x-bmp"}},
      {"past the limit for every form", {"--clipboard-limit", "2000"}, {"text/html"}, {"image/png", "image/bmp"}},
  };
  const std::map<std::string, std::string> data_of{{"text/html", "<b>before</b>"}, {"image/png", png},
                                                   {"image/tiff", tiff},           {"image/bmp", bmp},
                                                   {"image/x-bmp", bmp},           {"image/x-MS-bmp", bmp}};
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
    for (const auto& target : c.kept) {
      const auto data = read_clipboard(name(), 5s, target);
      ASSERT_TRUE(data.has_value()) << c.name << ": " << target << " missing";
      EXPECT_TRUE(*data == data_of.at(target)) << c.name << ": " << target << " differs (" << data->size() << " bytes)";
    }
    for (const auto& target : c.left_out) {
      EXPECT_FALSE(read_clipboard(name(), 5s, target).has_value()) << c.name << ": " << target << " kept";
    }
    host.write_line("quit");
    EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n") << c.name;
  }
}

// A screenshot tool or a browser's "Copy Image" (a GTK owner) offers a full-screen picture in every form GTK can
// write, several of them megabytes long; the picture survives a dictation.
TEST_F(ShellOnXvfb, ACopiedFullScreenImageFromAGtkOwnerSurvivesADictation) {
  auto host = start_host(name());
  {
    auto owner = start_host(name());
    ASSERT_EQ(ask(owner, "image 1920 1080", "image"), "image 1");
    ASSERT_TRUE(read_clipboard(name(), 5s, "image/png").has_value());
    EXPECT_EQ(ask(host, "save", "save"), "save 1");
    EXPECT_EQ(ask(host, "write \"dictated\"", "write"), "write 1");
    EXPECT_EQ(read_clipboard(name()), "dictated");
    owner.write_line("quit");
    EXPECT_EQ(owner.read_rest(30s), "ended terminating=1\n");
  }
  EXPECT_EQ(ask(host, "restore", "restore"), "restore 1");
  const auto png = read_clipboard(name(), 5s, "image/png");
  ASSERT_TRUE(png.has_value());
  ASSERT_GE(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>((*png)[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 1920u);  // the header chunk's width and height
  EXPECT_EQ(be32(20), 1080u);
  host.write_line("quit");
  EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n");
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

// What a dictation gave back (the clipboard as it was before) is the program's to hand over at quit as well.
TEST_F(ShellOnXvfb, ARestoredClipboardOutlivesTheProgramWithAClipboardManager) {
  orvit::native_test::FakeClipboardManager manager(name());
  ASSERT_TRUE(manager.ready());
  auto host = start_host(name());
  {
    ClipboardOwner other(name(), "before", true, {{"text/html", "<b>before</b>"}});
    ASSERT_TRUE(other.owns());
    EXPECT_EQ(ask(host, "save", "save"), "save 1");
    EXPECT_EQ(ask(host, "write \"dictated\"", "write"), "write 1");
    EXPECT_TRUE(orvit::native_test::eventually([&] { return !other.owns(); }));
  }
  EXPECT_EQ(ask(host, "restore", "restore"), "restore 1");
  host.write_line("quit");
  EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n");
  EXPECT_EQ(manager.kept_text(), "before");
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

// A display that is not up yet when the program starts (a session still starting, a busy X server): the windowed
// start tries again for a while rather than running headless at once.
TEST(WindowedStart, ADisplayThatComesUpShortlyAfterTheStartStillGetsTheWindows) {
  int number = 700 + static_cast<int>(::getpid() % 200);
  while (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
         std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
    ++number;
  }
  const std::string display = ":" + std::to_string(number);
  ChildProcess host(
      {NATIVE_SERVICE_HOST, "shell", kMainUrl},
      environment_with({"DISPLAY=" + display, "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-bus"},
                       {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}));
  ASSERT_TRUE(host.started());
  // The server comes up a second after the program has found no display (well within the 5 s it keeps trying).
  std::this_thread::sleep_for(1s);
  ChildProcess server({"/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                      environment_with({}));
  ASSERT_TRUE(server.started());
  // Windowed: the shell's loop runs and no address is written for a browser.
  EXPECT_EQ(host.read_line(30s), "ready");
  host.write_line("quit");
  EXPECT_EQ(host.read_rest(30s), "ended terminating=1\n");
  server.send_signal(SIGTERM);
  server.wait();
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
