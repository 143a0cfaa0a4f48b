// The meeting monitor loop's detection steps on the fake runtime, with scripted probes and a clock of the test's.

#include "meetings/meeting_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>

#include "common/async_runtime.hpp"
#include "tests/support/fake_probe/fake_environment_probe.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using testing_support::DesktopRuntimeTest;
using testing_support::FakeEnvironmentProbe;
using testing_support::ProbeAnswers;

const char* const kZoomRecording =
    R"([{"pid": 51, "bundleId": "us.zoom.xos", "processName": "zoom.us", "runningInput": true, "runningOutput": true}])";
const char* const kTelegramRecording =
    R"([{"pid": 52, "bundleId": "ru.keepcoder.Telegram", "processName": "Telegram", "runningInput": true,
         "runningOutput": false}])";

class MeetingMonitorTest : public DesktopRuntimeTest {
 protected:
  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    rt_->config->with([](DesktopConfig& c) {
      c.call_detection_mode = CallDetectionMode::AskPopup;
      c.detection_confirm_ms = 1'500;
    });
    MeetingMonitorOptions options;
    options.now_epoch_ms = [this] { return clock_ms_.load(); };
    options.probe = probe_;
    options.list_processes = [this] {
      ++listings_;
      return processes_;
    };
    options.user = 1000;
    monitor_ = std::make_unique<MeetingMonitor>(*rt_, options);
    pages_.emplace(rt_->events->subscribe());
  }
  void TearDown() override {
    monitor_.reset();
    pages_.reset();
    DesktopRuntimeTest::TearDown();
  }

  // One tick at `now_ms`; the number of "state" events it sent.
  std::size_t tick_at(std::uint64_t now_ms) {
    clock_ms_ = now_ms;
    async_->block_on(monitor_->tick());
    std::size_t states = 0;
    for (const auto& event : testing_support::take_events(*pages_)) states += event.name == "state";
    return states;
  }
  std::optional<DetectedCall> offer() {
    return rt_->state->with([](const RuntimeMutableState& s) { return s.pending_detected_call; });
  }

  std::shared_ptr<FakeEnvironmentProbe> probe_ = std::make_shared<FakeEnvironmentProbe>();
  std::vector<proc::ProcessEntry> processes_;
  std::atomic<int> listings_{0};
  std::atomic<std::uint64_t> clock_ms_{0};
  std::optional<UiEventReceiver> pages_;
  std::unique_ptr<MeetingMonitor> monitor_;
};

TEST_F(MeetingMonitorTest, OffersAConfirmedCallAndTellsThePagesOnlyWhenItChanges) {
  probe_->script({.audio_processes_json = kTelegramRecording});
  EXPECT_EQ(tick_at(0), 0u);
  EXPECT_EQ(tick_at(1'250), 0u);
  EXPECT_FALSE(offer());
  EXPECT_EQ(tick_at(2'500), 1u);
  ASSERT_TRUE(offer());
  EXPECT_EQ(offer()->suggested_title, "Telegram Voice Note");
  const json shown = rt_->build_state_json();
  EXPECT_EQ(shown["detectedCall"]["signatureKey"], "telegram");
  EXPECT_EQ(shown["bannerView"]["mode"], "ask");

  // The same call, now with the other side heard: stored afresh, but the offered signature did not change.
  probe_->script({.audio_processes_json = R"([[52, "ru.keepcoder.Telegram", "Telegram", true, true]])"});
  EXPECT_EQ(tick_at(3'750), 0u);
  EXPECT_EQ(offer()->suggested_title, "Telegram Call");
  // Another call: the offer is withdrawn while the new one is timed, then replaced once it is confirmed.
  probe_->script({.audio_processes_json = kZoomRecording});
  EXPECT_EQ(tick_at(5'000), 1u);
  EXPECT_FALSE(offer());
  EXPECT_EQ(tick_at(6'500), 1u);
  EXPECT_EQ(offer()->signature_key, "zoom");
  // The call ends: the offer goes, once.
  probe_->script({});
  EXPECT_EQ(tick_at(7'750), 1u);
  EXPECT_FALSE(offer());
  EXPECT_EQ(tick_at(9'000), 0u);
}

TEST_F(MeetingMonitorTest, SwitchingDetectionOffWithdrawsTheOffer) {
  probe_->script({.audio_processes_json = kZoomRecording});
  rt_->config->with([](DesktopConfig& c) { c.detection_confirm_ms = 0; });
  EXPECT_EQ(tick_at(0), 1u);
  ASSERT_TRUE(offer());
  rt_->config->with([](DesktopConfig& c) { c.call_detection_enabled = false; });
  EXPECT_EQ(tick_at(1'250), 1u);
  EXPECT_FALSE(offer());
  EXPECT_EQ(tick_at(2'500), 0u);

  // The mode "off" does the same.
  rt_->config->with([](DesktopConfig& c) {
    c.call_detection_enabled = true;
    c.call_detection_mode = CallDetectionMode::Off;
  });
  rt_->state->with([](RuntimeMutableState& s) {
    s.pending_detected_call =
        DetectedCall{"zoom", "Zoom Meeting", "Zoom", "Zoom Meeting", "coreaudio_process_input", false};
  });
  EXPECT_EQ(tick_at(3'750), 1u);
  EXPECT_FALSE(offer());
}

TEST_F(MeetingMonitorTest, TheProcessProbesRestWhileDetectionIsOffAndNothingRecords) {
  rt_->config->with([](DesktopConfig& c) { c.call_detection_enabled = false; });
  probe_->script({.window_list_json = R"([{"owner": "Slack", "title": "general", "pid": 9}])"});
  tick_at(0);
  auto counts = probe_->counts();
  EXPECT_EQ(counts.camera, 0);
  EXPECT_EQ(counts.companions, 0);
  EXPECT_EQ(counts.windows, 1);  // the foreground is still followed for dictation
  EXPECT_EQ(rt_->state->with([](const RuntimeMutableState& s) { return s.last_foreground_app; }), "Slack");

  // A recording needs them for its automatic stops, whatever the setting.
  rt_->audio->shared_state()->flags.meeting_recording = true;
  tick_at(1'250);
  counts = probe_->counts();
  EXPECT_EQ(counts.camera, 1);
  EXPECT_EQ(counts.companions, 1);
  rt_->audio->shared_state()->flags.meeting_recording = false;
  rt_->config->with([](DesktopConfig& c) { c.call_detection_enabled = true; });
  tick_at(2'500);
  EXPECT_EQ(probe_->counts().camera, 2);
}

// Answers nothing, and notes whether each probe was asked on a runtime worker or elsewhere (the blocking pool).
class ThreadNotingProbe final : public EnvironmentProbe {
 public:
  ThreadNotingProbe(std::shared_ptr<AsyncRuntime> runtime, bool at_once)
      : runtime_(std::move(runtime)), at_once_(at_once) {}
  std::optional<std::string> audio_processes_json() override { return note("[]"); }
  std::optional<std::string> companion_processes_json() override { return note("[]"); }
  std::optional<std::string> window_list_json() override { return note("[]"); }
  bool camera_running_somewhere() override { return note(false); }
  std::string system_audio_permission() override { return note(std::string("ready")); }
  bool default_mic_running_somewhere() override { return note(false); }
  bool answers_at_once(bool) override { return at_once_; }

  std::atomic<int> on_runtime{0};
  std::atomic<int> elsewhere{0};

 private:
  template <class T>
  T note(T answer) {
    ++(runtime_->io().get_executor().running_in_this_thread() ? on_runtime : elsewhere);
    return answer;
  }
  std::shared_ptr<AsyncRuntime> runtime_;
  bool at_once_;
};

// Probes that answer from memory are asked on the runtime worker that runs the tick, the companion scan included;
// probes that may wait are asked on the blocking pool.
TEST_F(MeetingMonitorTest, ProbesThatAnswerAtOnceAreAskedWithoutAHopToTheBlockingPool) {
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "at once" : "may wait");
    auto probe = std::make_shared<ThreadNotingProbe>(async_, at_once);
    std::atomic<int> scans_on_runtime{0};
    MeetingMonitorOptions options;
    options.probe = probe;
    options.list_processes = [&] {
      scans_on_runtime += async_->io().get_executor().running_in_this_thread();
      return std::vector<proc::ProcessEntry>{};
    };
    MeetingMonitor monitor(*rt_, options);
    for (int tick = 0; tick < 5; ++tick) async_->block_on(monitor.tick());
    EXPECT_EQ(at_once ? probe->elsewhere.load() : probe->on_runtime.load(), 0);
    EXPECT_GE(at_once ? probe->on_runtime.load() : probe->elsewhere.load(), 5 * 4);
    EXPECT_EQ(scans_on_runtime.load(), at_once ? 1 : 0);
  }
}

TEST_F(MeetingMonitorTest, AutoRecordModeConfirmsWithoutOffering) {
  rt_->config->with([](DesktopConfig& c) {
    c.call_detection_mode = CallDetectionMode::AutoRecord;
    c.detection_confirm_ms = 0;
  });
  probe_->script({.audio_processes_json = kZoomRecording});
  EXPECT_EQ(tick_at(0), 0u);
  EXPECT_FALSE(offer());
  EXPECT_EQ(rt_->call_detector->with([](const CallDetector& d) { return d.confirmed_signature(); }), "zoom");
}

TEST_F(MeetingMonitorTest, CompanionScanOnEveryFifthTickWhileNothingRecordsInput) {
  rt_->config->with([](DesktopConfig& c) { c.detection_confirm_ms = 0; });
  processes_ = {{700, "CptHost", 1000}, {701, "avconferenced", 0}, {702, "bash", 1000}};
  for (std::uint64_t t = 1; t <= 4; ++t) EXPECT_EQ(tick_at(t * 1'250), 0u);
  EXPECT_EQ(listings_.load(), 0);
  // Tick 5 scans: Zoom's companion of this user is found (another user's process is not).
  EXPECT_EQ(tick_at(6'250), 1u);
  EXPECT_EQ(listings_.load(), 1);
  EXPECT_EQ(offer()->source_signal, "confirmed_call_process");
  for (std::uint64_t t = 6; t <= 9; ++t) tick_at(t * 1'250);
  EXPECT_EQ(listings_.load(), 1);
  // Tick 10 while a process records: no listing.
  probe_->script({.audio_processes_json = kTelegramRecording});
  tick_at(12'500);
  EXPECT_EQ(listings_.load(), 1);
  EXPECT_EQ(monitor_->tick_count(), 10u);
}

TEST_F(MeetingMonitorTest, NoDetectionWhileAMeetingRecordsButTheForegroundIsFollowed) {
  rt_->config->with([](DesktopConfig& c) { c.detection_confirm_ms = 0; });
  rt_->audio->shared_state()->flags.meeting_recording = true;
  probe_->script({.audio_processes_json = kZoomRecording,
                  .window_list_json = R"([{"owner": "Slack", "title": "general", "pid": 9}])"});
  EXPECT_EQ(tick_at(0), 0u);
  EXPECT_FALSE(offer());
  EXPECT_FALSE(rt_->call_detector->with([](const CallDetector& d) { return d.candidate_signature(); }));
  rt_->state->with([](const RuntimeMutableState& s) {
    EXPECT_EQ(s.dictation_context, DictationContext::Chat);
    EXPECT_EQ(s.last_foreground_app, "Slack");
  });
  rt_->audio->shared_state()->flags.meeting_recording = false;

  // The program's own window is classified but never becomes dictation's target.
  probe_->script({.window_list_json = R"([{"owner": "Visual Studio Code", "title": "x", "pid": 9}])"});
  tick_at(1'250);
  probe_->script({.window_list_json = R"([{"owner": "ORVIT Code Review", "title": "x", "pid": 9}])"});
  tick_at(2'500);
  rt_->state->with([](const RuntimeMutableState& s) {
    EXPECT_EQ(s.dictation_context, DictationContext::Code);
    EXPECT_EQ(s.last_foreground_app, "Visual Studio Code");
  });
}

TEST_F(MeetingMonitorTest, TheLoopTicksUntilStopped) {
  rt_->config->with([](DesktopConfig& c) { c.detection_confirm_ms = 0; });
  probe_->script({.audio_processes_json = kZoomRecording});
  MeetingMonitorOptions options;
  options.period = std::chrono::milliseconds(5);
  options.probe = probe_;
  std::stop_source stop;
  auto loop = asio::co_spawn(async_->io(), meeting_monitor_loop(*rt_, options, stop.get_token()), asio::use_future);
  EXPECT_TRUE(testing_support::eventually([&] { return offer().has_value(); }));
  EXPECT_TRUE(testing_support::eventually([&] { return probe_->counts().audio >= 3; }));
  stop.request_stop();
  loop.get();
}

}  // namespace
}  // namespace orvit
