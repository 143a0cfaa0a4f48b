#include "runtime/level_meter.hpp"

#include <gmock/gmock.h>

#include "common/async_runtime.hpp"
#include "common/wake_signal.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::DesktopRuntimeTest;
using testing_support::eventually;

// The data of the "levels" events the receiver holds now.
std::vector<json> levels_events(UiEventReceiver& receiver) {
  std::vector<json> out;
  for (const auto& event : testing_support::take_events(receiver)) {
    if (event.name == "levels") out.push_back(*parse_json_strict(event.data));
  }
  return out;
}

class LevelMeterTest : public DesktopRuntimeTest {
 protected:
  CaptureFlags& flags() { return rt_->audio->shared_state()->flags; }
  LevelMeterTiming timing() {
    LevelMeterTiming t;
    t.now_epoch_ms = [this] { return clock_ms_.load(); };
    return t;
  }
  std::atomic<std::uint64_t> clock_ms_{1'000'000};
};

TEST_F(LevelMeterTest, TurnsSendLevelsOnlyWhileSomethingShowsThem) {
  auto pages = rt_->events->subscribe();
  EXPECT_EQ(level_meter_turn(*rt_, timing()), std::nullopt);  // nothing to watch: sleep until something starts
  EXPECT_TRUE(levels_events(pages).empty());

  flags().dictation_capturing = true;
  EXPECT_EQ(level_meter_turn(*rt_, timing()), milliseconds(80));
  auto events = levels_events(pages);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["bars"].size(), 24u);
  EXPECT_TRUE(events[0]["elapsedSeconds"].is_null());
  EXPECT_TRUE(events[0]["mic"].is_number());
  EXPECT_TRUE(events[0]["sys"].is_number());
  EXPECT_EQ(events[0].size(), 4u);
  flags().dictation_capturing = false;

  // A recording meeting counts its seconds, and they stand still while it is paused.
  const auto started = std::chrono::steady_clock::now() - seconds(65) - milliseconds(500);
  flags().meeting_recording = true;
  rt_->state->with([&](RuntimeMutableState& s) {
    s.active_meeting = SpoolSessionMeta{};
    s.started_at = started;
  });
  level_meter_turn(*rt_, timing());
  rt_->state->with([&](RuntimeMutableState& s) { s.paused_since = started + seconds(5); });
  level_meter_turn(*rt_, timing());
  events = levels_events(pages);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["elapsedSeconds"], 65);
  EXPECT_EQ(events[1]["elapsedSeconds"], 5);
  flags().meeting_recording = false;
  rt_->state->with([](RuntimeMutableState& s) { s = RuntimeMutableState{}; });

  // A microphone meter test shows levels for as long as it is set.
  rt_->state->with([](RuntimeMutableState& s) { s.meter_test_until = std::chrono::steady_clock::now() + seconds(6); });
  EXPECT_EQ(level_meter_turn(*rt_, timing()), milliseconds(80));
  EXPECT_EQ(levels_events(pages).size(), 1u);
  rt_->state->with([](RuntimeMutableState& s) { s.meter_test_until.reset(); });
  EXPECT_EQ(level_meter_turn(*rt_, timing()), std::nullopt);
  EXPECT_TRUE(levels_events(pages).empty());
}

TEST_F(LevelMeterTest, AnUnansweredSecondTapIsCancelledAfter281Ms) {
  rt_->hotkey_fsm->with([&](HotkeyFsm& fsm) {
    fsm.mode = DictationTapMode::HoldAndDoubleTap;
    fsm.on_hotkey_down(clock_ms_ - 100);
    fsm.on_hotkey_up(clock_ms_);  // a short tap: capture runs while a second tap is awaited
  });
  flags().dictation_capturing = true;
  rt_->capture_streams_warm->store(true);
  rt_->state->with([](RuntimeMutableState& s) {
    s.pill = PillViewState{true, true, false, "listening", "Listening", false};
    s.media_paused_for_dictation = true;
  });
  fake_native::take_calls();

  clock_ms_ += 280;
  EXPECT_EQ(level_meter_turn(*rt_, timing()), milliseconds(80));
  EXPECT_TRUE(rt_->hotkey_fsm->with([](HotkeyFsm& f) { return f.state.is<HotkeyState::AwaitSecondTap>(); }));
  EXPECT_TRUE(state().pill.visible);

  clock_ms_ += 1;
  EXPECT_EQ(level_meter_turn(*rt_, timing()), milliseconds(80));  // this turn saw the capture still running
  EXPECT_TRUE(rt_->hotkey_fsm->with([](HotkeyFsm& f) { return f.state.is<HotkeyState::Idle>(); }));
  EXPECT_EQ(level_meter_turn(*rt_, timing()), std::nullopt);
  EXPECT_FALSE(flags().dictation_capturing);
  EXPECT_FALSE(rt_->capture_streams_warm->load());
  EXPECT_EQ(state().pill, (PillViewState{false, false, false, "listening", "Listening", false}));
  EXPECT_FALSE(rt_->state->with([](RuntimeMutableState& s) { return s.media_paused_for_dictation; }));
  // The media paused for the dictation resumes (from the blocking pool), and the panels follow.
  EXPECT_TRUE(eventually([] {
    const auto calls = fake_native::calls();
    return std::find(calls.begin(), calls.end(), "send_media_play_pause()") != calls.end();
  }));
  const auto calls = fake_native::calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_pill_visible(false, 356, 60)"), calls.end());
}

TEST_F(LevelMeterTest, LoopStreamsWhileCapturingAndStopsOnRequest) {
  auto pages = rt_->events->subscribe();
  std::stop_source stop;
  auto loop = asio::co_spawn(async_->io(), level_meter_loop(*rt_, timing(), stop.get_token()), asio::use_future);
  flags().dictation_capturing = true;
  rt_->activity_wake->notify();
  std::size_t seen = 0;
  EXPECT_TRUE(eventually([&] { return (seen += levels_events(pages).size()) >= 3; }));
  stop.request_stop();
  loop.get();
}

// A second tap awaited with no capture running (the start failed after the key went down) still ends on time: the
// loop keeps its idle cadence until the machine is idle again.
TEST_F(LevelMeterTest, AnAwaitedSecondTapKeepsTheLoopAwakeWithoutACapture) {
  rt_->hotkey_fsm->with([&](HotkeyFsm& fsm) {
    fsm.mode = DictationTapMode::HoldAndDoubleTap;
    fsm.on_hotkey_down(clock_ms_ - 100);
    fsm.on_hotkey_up(clock_ms_);
  });
  EXPECT_EQ(level_meter_turn(*rt_, timing()), milliseconds(350));
  clock_ms_ += 281;
  EXPECT_EQ(level_meter_turn(*rt_, timing()), std::nullopt);
  EXPECT_TRUE(rt_->hotkey_fsm->with([](HotkeyFsm& f) { return f.state.is<HotkeyState::Idle>(); }));
}

// The loop sleeps on the activity wake while nothing is going on; each kind of start wakes it and it streams
// levels; once the activity ends it sleeps again. The loop is the only waiter on this runtime's wake.
TEST_F(LevelMeterTest, LoopSleepsUntilSomethingStartsAndSleepsAgainAfterwards) {
  auto pages = rt_->events->subscribe();
  std::stop_source stop;
  auto loop = asio::co_spawn(async_->io(), level_meter_loop(*rt_, timing(), stop.get_token()), asio::use_future);
  const auto asleep = [&] { return rt_->activity_wake->waiting() == 1; };
  struct Start {
    const char* what;
    std::function<void()> start;
    std::function<void()> end;
  };
  const std::vector<Start> starts = {
      {"dictation", [&] { flags().dictation_capturing = true; }, [&] { flags().dictation_capturing = false; }},
      {"meeting", [&] { flags().meeting_recording = true; }, [&] { flags().meeting_recording = false; }},
      {"meter test",
       [&] { rt_->state->with([](RuntimeMutableState& s) { s.meter_test_until = std::chrono::steady_clock::now(); }); },
       [&] { rt_->state->with([](RuntimeMutableState& s) { s.meter_test_until.reset(); }); }},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(eventually(asleep));
    EXPECT_TRUE(levels_events(pages).empty());
    s.start();
    rt_->activity_wake->notify();
    std::size_t seen = 0;
    EXPECT_TRUE(eventually([&] { return (seen += levels_events(pages).size()) >= 2; }));
    s.end();
    ASSERT_TRUE(eventually(asleep));
    levels_events(pages);  // a turn may have sent one more before it saw the end
  }
  stop.request_stop();  // wakes it
  EXPECT_EQ(loop.wait_for(seconds(10)), std::future_status::ready);
}

// A start that lands while a turn runs, after the turn looked at the flags, still wakes the loop: the turn's own
// clock read (the second-tap check) starts a meeting then.
TEST_F(LevelMeterTest, AStartDuringATurnIsNotLost) {
  rt_->hotkey_fsm->with([&](HotkeyFsm& fsm) {
    fsm.mode = DictationTapMode::HoldAndDoubleTap;
    fsm.on_hotkey_down(clock_ms_ - 100);
    fsm.on_hotkey_up(clock_ms_);
  });
  std::atomic<bool> started{false};
  LevelMeterTiming t = timing();
  t.now_epoch_ms = [&] {
    if (!started.exchange(true)) {
      flags().meeting_recording = true;
      rt_->activity_wake->notify();
    }
    return clock_ms_.load() + 1'000;  // the wait has expired: this turn ends it and finds nothing else to watch
  };
  auto pages = rt_->events->subscribe();
  std::stop_source stop;
  auto loop = asio::co_spawn(async_->io(), level_meter_loop(*rt_, t, stop.get_token()), asio::use_future);
  EXPECT_TRUE(eventually([&] { return !levels_events(pages).empty(); }));
  flags().meeting_recording = false;
  stop.request_stop();
  EXPECT_EQ(loop.wait_for(seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace orvit
