// Dictation end to end with the real binary, signed in against the fake cloud and recording from the private sound
// server: (a) headless, the main page's test pad; (b) windowed on a private X server, Right Alt held over another
// program's focused window, which gets the text pasted (the pill shows without taking the focus) while its clipboard
// comes back.

// clang-format off
// GoogleTest and the program's headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/real_binary/real_binary.hpp"
#include "tests/native/fake_media_players.hpp"
#include "tests/native/test_process.hpp"
#include "tests/native/x11_test_client.hpp"
#include "tests/support/fake_cloud/fake_cloud_server.hpp"
#include "tests/support/pulse_test_server/pulse_test_server.hpp"

#include "tests/native/x11_windows.hpp"
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace orvit {
namespace {

using namespace std::chrono_literals;
using e2e::Launch;
using testing::http_request;
using testing::raw_request;
using testing_support::eventually;

constexpr const char* kCloudText = "Hello from the fake cloud.";

class DictationEndToEnd : public e2e::RealBinary {
 protected:
  void SetUp() override {
    e2e::RealBinary::SetUp();
    cloud_ = fake_cloud::FakeCloudServer::start();
    const json config{{"serverUrl", cloud_->url()}, {"sessionToken", fake_cloud::FakeCloudServer::kTestToken}};
    ASSERT_TRUE(files::replace_atomically(dir_ / "config.json", dump_pretty(config), "config"));
  }

  // Starts the binary and waits until it serves and its shell runs. Without a display the page URL line comes after
  // the shell's set-up; on `display` (windowed) the main window maps and takes the focus once GTK, the input feed
  // and the windows are up. There it runs with the session bus at `bus`, or with none (so no tray item).
  std::unique_ptr<Launch> start(const std::string& display = {}, const std::string& bus = {}) {
    std::vector<std::string> env;
    if (!display.empty()) {
      env = {"DISPLAY=" + display,
             "DBUS_SESSION_BUS_ADDRESS=" + (bus.empty() ? std::string("unix:path=/dev/null/no-bus") : bus),
             "XDG_RUNTIME_DIR=" + dir_.string(), "NO_AT_BRIDGE=1"};
    }
    auto app =
        std::make_unique<Launch>(dir_, std::vector<std::string>{}, dir_ / "app.txt", std::vector<std::string>{}, env);
    EXPECT_TRUE(wait_for_instance(app->pid())) << output("app.txt");
    if (display.empty()) {
      EXPECT_TRUE(eventually([&] { return output("app.txt").find("/app?token=") != std::string::npos; }))
          << output("app.txt");
    } else {
      native_test::X11Windows windows(display);
      EXPECT_TRUE(eventually(
          [&] {
            const auto main = windows.find_by_title("Orvit Desktop");
            return main && windows.frame(*main).mapped && windows.focus() == *main;
          },
          30s))
          << output("app.txt");
    }
    const json record = instance_record();
    port_ = record.value("port", std::uint16_t{0});
    token_ = record.value("uiToken", std::string());
    return app;
  }
  testing::RawResponse post(const std::string& path, const json& body) {
    return raw_request(
        port_,
        http_request(port_, "POST", path, "Content-Type: application/json\r\nx-orvit-desktop-token: " + token_ + "\r\n",
                     dump_compact(body)));
  }
  json history() const {
    auto parsed = parse_json_strict(output("dictation_history.json"));
    return parsed ? *parsed : json::array();
  }

  std::unique_ptr<fake_cloud::FakeCloudServer> cloud_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(DictationEndToEnd, HeadlessTestPadSendsTheRecordingAndAnnouncesTheText) {
  ORVIT_REQUIRE_PULSE_SERVER();
  auto app = start();
  testing::RawConnection stream(port_);
  stream.send(http_request(port_, "GET", "/local-api/events", "x-orvit-desktop-token: " + token_ + "\r\n"));
  ASSERT_EQ(stream.read_head().status, 200);

  auto res = post("/local-api/dictation/action", {{"action", "start_test"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true})");
  std::this_thread::sleep_for(3s);  // the user speaks
  res = post("/local-api/dictation/action", {{"action", "commit"}});
  EXPECT_EQ(res.body, R"({"ok":true})");

  const json event = e2e::next_event(stream, "dictation", [](const json&) { return true; });
  EXPECT_EQ(event, (json{{"pasted", true}, {"sandboxOnly", true}, {"text", kCloudText}}));
  const auto requests = cloud_->requests_to("/api/dictation");
  ASSERT_EQ(requests.size(), 1u);
  const std::string& wav = requests[0].body;
  ASSERT_GT(wav.size(), 44u + 2 * 2'400u);  // a header and more than the shortest dictation (150 ms)
  EXPECT_TRUE(wav.starts_with("RIFF"));
  EXPECT_EQ(wav.substr(22, 2), std::string("\x01\x00", 2));          // mono
  EXPECT_EQ(wav.substr(24, 4), std::string("\x80\x3e\x00\x00", 4));  // 16,000 Hz
  ASSERT_TRUE(eventually([&] { return history().size() == 1; })) << output("dictation_history.json");
  EXPECT_EQ(history()[0]["text"], kCloudText);
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Waits (up to `limit`) until the window gets the paste shortcut: V pressed with Control held.
bool paste_arrives(native_test::FocusedWindow& window, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (auto key = window.next_key(
             std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
    if (key->press && key->keysym == XK_v && key->control_held) return true;
  }
  return false;
}

TEST_F(DictationEndToEnd, RightAltHeldOverAnotherProgramPastesTheTextAndGivesTheClipboardBack) {
  ORVIT_REQUIRE_PULSE_SERVER();
  native_test::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  native_test::FocusedWindow window(xvfb.display());
  ASSERT_TRUE(window.ready());
  native_test::ClipboardOwner owner(xvfb.display(), "before");
  ASSERT_TRUE(owner.owns());
  auto app = start(xvfb.display());
  // The program's main window took the focus at start; the user clicks back into the program they write in.
  window.take_focus();

  DisplayPtr keyboard(XOpenDisplay(xvfb.display().c_str()));
  ASSERT_NE(keyboard, nullptr);
  const KeyCode right_alt = XKeysymToKeycode(keyboard.get(), XK_Alt_R);
  XTestFakeKeyEvent(keyboard.get(), right_alt, True, CurrentTime);
  XSync(keyboard.get(), False);
  std::this_thread::sleep_for(3s);  // held while the user speaks
  XTestFakeKeyEvent(keyboard.get(), right_alt, False, CurrentTime);
  XSync(keyboard.get(), False);

  ASSERT_TRUE(paste_arrives(window, 30s)) << output("app.txt");
  // What the window pastes is the dictated text ...
  EXPECT_EQ(native_test::read_clipboard(xvfb.display()), kCloudText);
  // ... and shortly after, the clipboard holds the window's own text again.
  EXPECT_TRUE(eventually([&] { return native_test::read_clipboard(xvfb.display()) == "before"; }));
  EXPECT_EQ(cloud_->requests_to("/api/dictation").size(), 1u);
  ASSERT_TRUE(eventually([&] { return history().size() == 1; }));
  EXPECT_EQ(history()[0]["text"], kCloudText);
}

// The sound server's notices of new record streams, as `pactl subscribe` prints them. The private daemon serves
// only the test that holds its lock, so every record stream opened meanwhile is the program's.
class RecordStreamWatch {
 public:
  RecordStreamWatch() : subscribe_({"/usr/bin/pactl", "subscribe"}, native_test::environment_with({"LC_ALL=C"})) {}
  bool started() const { return subscribe_.started(); }

  // Reads the notices up to a mark of its own (a module loaded and unloaded again): everything the server did
  // before the mark has then been read. False when no mark came.
  bool read_up_to_now() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const auto index = audio::testing::program_output(
          {"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=orvit_test_mark"});
      if (!index) return false;
      const std::string mark = "Event 'new' on module #" + audio::testing::trim_line(*index);
      std::optional<std::string> line;
      while ((line = subscribe_.read_line(5s)) && *line != mark) {
        if (line->find("'new' on source-output") != std::string::npos) ++opened_;
      }
      audio::testing::run_program({"/usr/bin/pactl", "unload-module", audio::testing::trim_line(*index)});
      if (line) return true;  // else the watch was not yet subscribed when the mark came: once more
    }
    return false;
  }
  int opened() const { return opened_; }

 private:
  native_test::ChildProcess subscribe_;
  int opened_ = 0;
};

// AltGr typing on a keyboard with several layouts never dictates: with "us,de" and the German group active, AltGr+Q
// types "@" into the user's window with no record stream opened and no player paused; a hold of the same key alone
// still dictates, with exactly one record stream and the player paused and resumed once.
TEST_F(DictationEndToEnd, AltGrTypingOnTheGermanGroupOfAMultiLayoutKeyboardNeverDictates) {
  ORVIT_REQUIRE_PULSE_SERVER();
  const json config{{"serverUrl", cloud_->url()},
                    {"sessionToken", fake_cloud::FakeCloudServer::kTestToken},
                    {"pauseMediaDuringDictation", true}};
  ASSERT_TRUE(files::replace_atomically(dir_ / "config.json", dump_pretty(config), "config"));
  native_test::PrivateDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  native_test::FakeMediaPlayers players(bus.address(), {{"music", "Playing"}});
  RecordStreamWatch streams;
  ASSERT_TRUE(streams.started());
  ASSERT_TRUE(streams.read_up_to_now());  // the watch is live before the program starts

  native_test::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  // Connected first: the server goes back to its default map when its last client leaves.
  DisplayPtr keyboard(XOpenDisplay(xvfb.display().c_str()));
  ASSERT_NE(keyboard, nullptr);
  native_test::ChildProcess setxkbmap({"/usr/bin/setxkbmap", "-display", xvfb.display(), "us,de"},
                                      native_test::environment_with({}));
  ASSERT_EQ(setxkbmap.wait(), 0);
  constexpr KeyCode kRightAlt = 108;  // Alt_R in the "us" group, ISO_Level3_Shift (AltGr) in the "de" one
  constexpr KeyCode kQ = 24;
  native_test::FocusedWindow window(xvfb.display());
  ASSERT_TRUE(window.ready());
  auto app = start(xvfb.display(), bus.address());
  window.take_focus();
  // The user switches to the German layout.
  ASSERT_TRUE(XkbLockGroup(keyboard.get(), XkbUseCoreKbd, 1));
  XSync(keyboard.get(), False);
  XkbStateRec state{};
  ASSERT_EQ(XkbGetState(keyboard.get(), XkbUseCoreKbd, &state), Success);
  ASSERT_EQ(state.group, 1);  // the map has the German group
  const auto type = [&](KeyCode code, bool press) {
    XTestFakeKeyEvent(keyboard.get(), code, press ? True : False, CurrentTime);
    XSync(keyboard.get(), False);
  };

  // AltGr+Q as a typist makes it: AltGr down, Q a moment later, both up.
  type(kRightAlt, true);
  std::this_thread::sleep_for(40ms);
  type(kQ, true);
  type(kQ, false);
  type(kRightAlt, false);
  EXPECT_EQ(window.next_typed(30s), "@");

  // Right Alt held alone: a dictation, pasted into the window.
  type(kRightAlt, true);
  std::this_thread::sleep_for(3s);  // held while the user speaks
  type(kRightAlt, false);
  ASSERT_TRUE(paste_arrives(window, 30s)) << output("app.txt");
  ASSERT_TRUE(eventually([&] { return history().size() == 1; })) << output("dictation_history.json");
  EXPECT_EQ(history()[0]["text"], kCloudText);

  // Only the hold opened a record stream, and only the hold paused the music (and resumed it once it ended).
  ASSERT_TRUE(streams.read_up_to_now());
  EXPECT_EQ(streams.opened(), 1);
  const auto paused_and_resumed = [&] {
    const auto calls = players.calls();
    const auto pauses = std::count(calls.begin(), calls.end(), "music Pause");
    return pauses > 0 && pauses == std::count(calls.begin(), calls.end(), "music Play");
  };
  EXPECT_TRUE(eventually(paused_and_resumed)) << ::testing::PrintToString(players.calls());
  EXPECT_EQ(players.calls(), (std::vector<std::string>{"music Pause", "music Play"}));
  EXPECT_EQ(players.status("music"), "Playing");
}

}  // namespace
}  // namespace orvit
