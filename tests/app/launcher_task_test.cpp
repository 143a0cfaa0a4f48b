// The launcher task against the fakes: native events in, hotkey actions, menu actions and deep links out, in
// arrival order, until the channel closes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/macos_launcher.hpp"
#include "common/async_runtime.hpp"
#include "meetings/meeting_ops.hpp"
#include "native/core/native_callbacks.hpp"
#include "tests/support/fake_audio/fake_audio_backend.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit::ui::macos_launcher {
namespace {

using ::testing::Contains;
using testing_support::eventually;
using testing_support::ScopedEnv;

class LauncherTask : public testing_support::DesktopRuntimeTest {
 protected:
  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    // Set before the task takes its copy of the runtime.
    rt_->wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(5'000)); };
    events_ = std::make_unique<UiEventReceiver>(rt_->events->subscribe());
    auto channel = make_native_event_channel(async_->executor());
    sender_.emplace(std::move(channel.sender));
    done_ = asio::co_spawn(async_->io(), launcher_task(*rt_, std::move(channel.receiver)), asio::use_future);
  }
  void TearDown() override {
    sender_.reset();  // the channel closes and the task ends
    EXPECT_EQ(done_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    events_.reset();
    DesktopRuntimeTest::TearDown();
  }
  void send(MacNativeEvent event) { ASSERT_TRUE(sender_->send(std::move(event))); }
  // Every event of the bus so far, as "name data".
  std::vector<std::string> bus() {
    std::vector<std::string> out;
    for (const auto& e : testing_support::take_events(*events_)) out.push_back(e.name + " " + e.data);
    return out;
  }
  // Waits until the task has handled everything sent before: a menu action 3 sent last shows as its "navigate".
  std::vector<std::string> bus_after_barrier() {
    send({MacNativeEvent::MenuAction{3}});
    std::vector<std::string> out;
    eventually([&] {
      for (auto& line : bus()) out.push_back(std::move(line));
      return !out.empty() && out.back() == R"(navigate {"page":"how"})";
    });
    return out;
  }

  std::optional<NativeEventSender> sender_;
  std::future<void> done_;
  std::unique_ptr<UiEventReceiver> events_;
};

TEST_F(LauncherTask, MenuActionsNavigateAndQuit) {
  send({MacNativeEvent::MenuAction{1}});  // not recording: the shell has shown the window, nothing more
  EXPECT_EQ(bus_after_barrier(), std::vector<std::string>{R"(navigate {"page":"how"})"});

  rt_->audio->shared_state()->flags.meeting_recording.store(true);
  send({MacNativeEvent::MenuAction{1}});
  EXPECT_EQ(bus_after_barrier(),
            (std::vector<std::string>{R"(navigate {"page":"live_meeting"})", R"(navigate {"page":"how"})"}));
  rt_->audio->shared_state()->flags.meeting_recording.store(false);

  send({MacNativeEvent::MenuAction{9}});  // unknown: nothing
  send({MacNativeEvent::MenuAction{4}});
  bus_after_barrier();
  EXPECT_THAT(fake_native::calls(), Contains("quit_app()"));
}

// "Start / Stop Call Recording" starts a meeting titled with the local time, shows it, and stops it the next time;
// quit while a meeting records stops it and keeps it pending before the shell quits.
TEST_F(LauncherTask, MenuRecordingTogglesAMeetingAndQuitKeepsTheRecording) {
  ScopedEnv tz("TZ", "UTC");
  tzset();
  audio_->set_devices({audio::testing::i16_device("mic", "Desk Mic")});
  audio_->set_default_device("mic");
  const auto meeting = [&] { return rt_->state->with([](const RuntimeMutableState& s) { return s.active_meeting; }); };

  const auto speak = [&] { audio_->feed_i16("mic", std::vector<std::int16_t>(8'000, 900)); };

  send({MacNativeEvent::MenuAction{2}});
  EXPECT_THAT(bus_after_barrier(), Contains(R"(navigate {"page":"live_meeting"})"));
  ASSERT_TRUE(meeting());
  speak();
  EXPECT_EQ(meeting()->title, "Meeting 00:00");  // the wall clock reads 5 s after the epoch
  EXPECT_EQ(meeting()->provider_name, "Menu Bar");
  EXPECT_THAT(fake_native::calls(), Contains("show_main_window()"));

  send({MacNativeEvent::MenuAction{2}});
  bus_after_barrier();
  EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());
  EXPECT_EQ(state().status_banner->message, "Saved 'Meeting 00:00' offline. Sign in to sync and generate summary.");

  send({MacNativeEvent::MenuAction{2}});
  bus_after_barrier();
  const std::string second = meeting()->session_id;
  speak();
  // The shell ends the program as soon as it is told to quit: by then the recording is stopped and kept.
  std::optional<bool> recording_at_quit;
  std::size_t pending_at_quit = 0;
  fake_native::set_fixtures({.on_quit = [&] {
    recording_at_quit = rt_->audio->flags().meeting_recording.load();
    pending_at_quit = rt_->spool.recover_and_list_pending().size();
  }});
  send({MacNativeEvent::MenuAction{4}});
  bus_after_barrier();
  EXPECT_THAT(fake_native::calls(), Contains("quit_app()"));
  EXPECT_EQ(recording_at_quit, false);
  EXPECT_EQ(pending_at_quit, 2u);
  fake_native::set_fixtures({});
  const auto pending = rt_->spool.recover_and_list_pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending.front().session_id, second);
  // Nothing starts after the quit's stop, before the process ends: a page's request or an automatic start.
  auto late_start =
      asio::co_spawn(async_->io(), start_meeting_session(*rt_, {"Late", "Desktop Meeting", "", std::nullopt, false}),
                     asio::use_future);
  EXPECT_TRUE(late_start.get());
  EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());
  EXPECT_EQ(rt_->spool.recover_and_list_pending().size(), 2u);
  tzset();
}

TEST_F(LauncherTask, AUrlSignsInAndShowsTheWindow) {
  // The sign-in starts the workspace bootstrap; its service refuses at once.
  rt_->config->with([](DesktopConfig& c) { c.server_url = "http://127.0.0.1:9"; });
  send({MacNativeEvent::OpenUrl{"orvit://auth?token=from-link&orgId=org_5"}});
  bus_after_barrier();
  EXPECT_EQ(config().session_token, "from-link");
  EXPECT_EQ(config().active_org_id, "org_5");
  EXPECT_THAT(fake_native::calls(), Contains("show_main_window()"));
}

TEST_F(LauncherTask, InputDrivesTheHotkeyMachineWithTheCurrentSettingsAndClock) {
  rt_->config->with([](DesktopConfig& c) {
    c.session_token = "tok_test";
    c.dictation_tap_mode = DictationTapMode::HoldAndDoubleTap;
  });
  audio_->set_devices({audio::testing::i16_device("mic", "Desk Mic")});
  audio_->set_default_device("mic");

  send({MacNativeEvent::Input{1, 61, 0x80000}});  // Right Alt down
  send({MacNativeEvent::Input{1, 61, 0x80000}});  // repeat
  bus_after_barrier();
  HotkeyFsm machine = rt_->hotkey_fsm->copy();
  EXPECT_EQ(machine.mode, DictationTapMode::HoldAndDoubleTap);
  EXPECT_EQ(machine.state, HotkeyState(HotkeyState::Holding{5'000}));
  EXPECT_EQ(state().pill.kind, "listening");
  EXPECT_TRUE(rt_->audio->flags().dictation_capturing.load());

  send({MacNativeEvent::Input{1, 59, 0xC0000}});  // Ctrl joins: a shortcut, not a dictation
  send({MacNativeEvent::Input{1, 61, 0x40000}});  // Right Alt up: already ended
  bus_after_barrier();
  EXPECT_TRUE(rt_->hotkey_fsm->copy().state.is<HotkeyState::Idle>());
  EXPECT_FALSE(state().pill.visible);
  EXPECT_FALSE(rt_->audio->flags().dictation_capturing.load());

  // Signed out, a press shows the sign-in pill; with another trigger set, Right Alt does nothing at all.
  rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
  send({MacNativeEvent::Input{1, 61, 0x80000}});
  bus_after_barrier();
  EXPECT_EQ(state().pill.kind, "needs_auth");
  send({MacNativeEvent::Input{1, 61, 0}});
  rt_->config->with([](DesktopConfig& c) { c.hotkey = HotkeyTrigger::MouseSideButton; });
  rt_->state->with([](RuntimeMutableState& s) { s.pill.visible = false; });
  send({MacNativeEvent::Input{1, 61, 0x80000}});
  bus_after_barrier();
  EXPECT_FALSE(state().pill.visible);
}

// Presses are timed by when they happened, not when the task reads them (later, behind a capture's start or a
// press the shell held back): the wall clock here reads 5 s throughout.
TEST_F(LauncherTask, HoldsAndTapsAreTimedByTheEventsOwnTime) {
  rt_->config->with([](DesktopConfig& c) { c.session_token = "tok_test"; });
  audio_->set_devices({audio::testing::i16_device("mic", "Desk Mic")});
  audio_->set_default_device("mic");

  send({MacNativeEvent::Input{1, 61, 0x80000, 1'000}});  // held 500 ms: a hold, so its release commits
  bus_after_barrier();
  EXPECT_EQ(rt_->hotkey_fsm->copy().state, HotkeyState(HotkeyState::Holding{1'000}));
  send({MacNativeEvent::Input{1, 61, 0, 1'500}});
  bus_after_barrier();
  EXPECT_TRUE(rt_->hotkey_fsm->copy().state.is<HotkeyState::Idle>());

  send({MacNativeEvent::Input{1, 61, 0x80000, 2'000}});  // an 80 ms tap latches hands-free
  send({MacNativeEvent::Input{1, 61, 0, 2'080}});
  bus_after_barrier();
  EXPECT_EQ(rt_->hotkey_fsm->copy().state, HotkeyState(HotkeyState::HandsFreeLatched{std::nullopt, 2'080}));

  send({MacNativeEvent::Input{2, 53, 0}});  // without a time (a shell that does not know it): the wall clock
  send({MacNativeEvent::Input{1, 61, 0x80000}});
  bus_after_barrier();
  EXPECT_EQ(rt_->hotkey_fsm->copy().state, HotkeyState(HotkeyState::Holding{5'000}));
}

TEST_F(LauncherTask, AClosedChannelEndsTheTask) {
  sender_.reset();
  EXPECT_EQ(done_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace orvit::ui::macos_launcher
