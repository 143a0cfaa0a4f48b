// The meeting monitor loop's steps around a recording: the duration cap, the ended call, pause, the menu-bar clock,
// the auto-record start, the meter test's expiry, sleep and route changes. Fake native flags, fake audio and probe,
// and a signed-out runtime (a kept recording is saved offline).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "meetings/meeting_monitor.hpp"
#include "tests/support/fake_native/fake_native.hpp"
#include "tests/support/fake_probe/fake_environment_probe.hpp"
#include "tests/support/meeting_fixture/meeting_fixture.hpp"

namespace orvit {
namespace {

using testing_support::FakeEnvironmentProbe;
using testing_support::MeetingTest;
namespace fs = std::filesystem;

const char* const kOtherAppPlaying =
    R"([{"pid": 60, "bundleId": "", "processName": "Music Player", "runningInput": false, "runningOutput": true}])";

TEST(MaxAutoRecordSecs, AcceptsOnlyPlainNumbersOfAtLeastSixty) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {"30", 14'400},   {"60", 60},
      {"abc", 14'400},  {" 600", 14'400},
      {"600 ", 14'400}, {"+120", 120},
      {"+", 14'400},    {"", 14'400},
      {"-90", 14'400},  {"99999999999999999999", 14'400},
      {"7200", 7200},   {std::nullopt, 14'400}};
  for (const auto& [value, secs] : cases) EXPECT_EQ(max_auto_record_secs(value), secs) << value.value_or("(unset)");
}

class MonitorStopsTest : public MeetingTest {
 protected:
  void SetUp() override {
    MeetingTest::SetUp();
    fake_native::reset();
    MeetingMonitorOptions options;
    options.probe = probe_;
    options.list_processes = [] { return std::vector<proc::ProcessEntry>{}; };
    options.max_auto_record_env = [this] { return cap_env_; };
    options.stop_timing = timing_;
    monitor_ = std::make_unique<MeetingMonitor>(*rt_, options);
  }
  void TearDown() override {
    monitor_.reset();
    if (recording()) run(stop_and_upload_meeting(*rt_, timing_));
    fake_native::reset();
    MeetingTest::TearDown();
  }

  // A meeting of a detected call with a few seconds of speech (kept when stopped automatically).
  std::string detected_meeting(bool voice_note) {
    MeetingStartRequest start{"Telegram Call", "Telegram", "Telegram", std::string("telegram"), voice_note};
    EXPECT_TRUE(run(start_meeting_session(*rt_, std::move(start))));
    audio_->feed_i16(kMic, std::vector<std::int16_t>(5 * kSamplesPerSecond, kSpeech));
    written();
    return active_id();
  }
  void tick() { run(monitor_->tick()); }
  // Ticks until the recording stops, at most `limit` times; the number of ticks.
  std::size_t ticks_until_stopped(std::size_t limit) {
    for (std::size_t n = 1; n <= limit; ++n) {
      tick();
      if (!recording()) return n;
    }
    return limit + 1;
  }
  bool recording() const { return rt_->audio->flags().meeting_recording.load(); }
  void set_flags(bool route, bool sleep) {
    fake_native::Fixtures fixtures;
    fixtures.audio_route_changed = route;
    fixtures.system_will_sleep = sleep;
    fake_native::set_fixtures(fixtures);
  }
  void run_for(std::uint64_t secs) {
    rt_->state->with([&](RuntimeMutableState& s) { *s.started_at -= std::chrono::seconds(secs); });
  }

  std::shared_ptr<FakeEnvironmentProbe> probe_ = std::make_shared<FakeEnvironmentProbe>();
  std::optional<std::string> cap_env_;
  std::unique_ptr<MeetingMonitor> monitor_;
};

TEST_F(MonitorStopsTest, AVoiceNoteCallEndsAfterTwentyTicksOrSeventyTwoOnceCallAudioWasHeard) {
  const std::string first = detected_meeting(true);
  EXPECT_EQ(ticks_until_stopped(80), 20u);
  EXPECT_TRUE(has_file(first + ".wav"));  // kept: it holds speech

  detected_meeting(true);
  probe_->script({.audio_processes_json = kOtherAppPlaying});
  tick();
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.call_audio_seen && !s.voice_note_session; }));
  probe_->script({});
  EXPECT_EQ(ticks_until_stopped(80), 71u);  // 72 with the first
}

TEST_F(MonitorStopsTest, TheCapStopsOnlyADetectedCall) {
  cap_env_ = "60";
  record(kSamplesPerSecond, kSpeech, "Manual");
  run_for(20'000);
  tick();
  EXPECT_TRUE(recording());
  run(stop_and_upload_meeting(*rt_, timing_));

  probe_->script({.audio_processes_json = R"([{"pid": 52, "bundleId": "ru.keepcoder.Telegram",
      "processName": "Telegram", "runningInput": true, "runningOutput": true}])"});
  detected_meeting(false);
  run_for(59);
  tick();
  EXPECT_TRUE(recording());
  run_for(1);
  tick();
  EXPECT_FALSE(recording());
}

TEST_F(MonitorStopsTest, PauseResetsTheDeadCountAndTheClockShowsOnEveryRecordingTick) {
  detected_meeting(false);
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.dead_call_ticks; }), 10u);
  toggle_meeting_pause(*rt_);
  fake_native::take_calls();
  run_for(65);
  tick();
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.dead_call_ticks; }), 0u);
  const auto calls = fake_native::take_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_menubar_badge(\" \u25CF 01:05\")"), calls.end());
  toggle_meeting_pause(*rt_);
  EXPECT_EQ(ticks_until_stopped(80), 72u);
}

TEST_F(MonitorStopsTest, AutoRecordStartsTheConfirmedCall) {
  rt_->config->with([](DesktopConfig& c) {
    c.call_detection_mode = CallDetectionMode::AutoRecord;
    c.detection_confirm_ms = 0;
  });
  probe_->script({.audio_processes_json = R"([{"pid": 51, "bundleId": "us.zoom.xos", "processName": "zoom.us",
      "runningInput": true, "runningOutput": true}])"});
  tick();
  ASSERT_TRUE(recording());
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.active_call_signature; }), "zoom");
}

TEST_F(MonitorStopsTest, AnExpiredMeterTestReleasesTheStreamsUnlessSomethingRecords) {
  for (const bool meeting : {false, true}) {
    SCOPED_TRACE(meeting ? "recording" : "idle");
    if (meeting) record(kSamplesPerSecond, kSpeech);
    rt_->capture_streams_warm->store(true);
    rt_->state->with([](RuntimeMutableState& s) {
      s.meter_test_until = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    });
    tick();
    EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.meter_test_until.has_value(); }));
    EXPECT_EQ(rt_->capture_streams_warm->load(), meeting);
  }
}

TEST_F(MonitorStopsTest, SleepStopsARecordingAndIsDroppedWhileIdle) {
  set_flags(false, true);
  tick();  // nothing records: dropped
  const std::string id = record(3 * kSamplesPerSecond, 0);
  tick();
  EXPECT_TRUE(recording());
  set_flags(false, true);
  tick();
  EXPECT_FALSE(recording());
  EXPECT_FALSE(has_file(id + ".wav"));  // a 3 s silent recording is discarded by an automatic stop
}

TEST_F(MonitorStopsTest, TheSleepNoticeStopsARecordingAtOnceAndTheSleepWaitsUntilItIsOnDisk) {
  // What the spool holds of the first session when the lock goes.
  std::vector<std::string> status_at_release;
  fake_native::Fixtures fixtures;
  std::string id;
  fixtures.on_sleep_delay = [&](bool held) {
    if (held || !status_at_release.empty()) return;
    std::ifstream in(rt_->spool.meta_path(id));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto meta = parse_spool_meta(text);
    status_at_release.push_back(meta ? std::string(spool_status_name(meta->status)) : "unreadable");
  };
  fake_native::set_fixtures(fixtures);
  auto monitor = std::make_shared<MeetingMonitor>(*rt_, MeetingMonitorOptions{.probe = probe_, .stop_timing = timing_});
  stop_recordings_on_sleep_notice(monitor);

  id = record(5 * kSamplesPerSecond, kSpeech);
  ASSERT_TRUE(recording());
  EXPECT_EQ(fake_native::sleep_delay_changes(), std::vector<bool>{true});
  // No tick runs: the notice alone stops the recording, and the lock goes once the record is written.
  ASSERT_TRUE(fake_native::emit_system_will_sleep());
  EXPECT_TRUE(eventually([&] { return !recording() && fake_native::sleep_delay_changes().size() == 2; }));
  EXPECT_EQ(fake_native::sleep_delay_changes(), (std::vector<bool>{true, false}));
  EXPECT_EQ(status_at_release, std::vector<std::string>{"pending_upload"});
  EXPECT_TRUE(has_file(id + ".wav"));

  // A monitor that has ended hears no notice.
  monitor.reset();
  id = record(kSamplesPerSecond, kSpeech);
  ASSERT_TRUE(fake_native::emit_system_will_sleep());
  EXPECT_TRUE(recording());
  // A stop by the user and a cancel let go as well.
  run(stop_and_upload_meeting(*rt_, timing_));
  record(kSamplesPerSecond, kSpeech);
  run(cancel_and_discard_meeting(*rt_));
  EXPECT_EQ(fake_native::sleep_delay_changes(), (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(MonitorStopsTest, ARouteChangeReopensTheCaptureWithTheSettings) {
  audio_->set_devices(
      {audio::testing::i16_device(kMic, "Test Microphone"), audio::testing::i16_device("mic2", "Second Microphone")});
  audio_->set_default_device(kMic);
  record(kSamplesPerSecond, kSpeech);
  EXPECT_EQ(rt_->audio->live_levels().active_mic_name, "Test Microphone");
  rt_->config->with([](DesktopConfig& c) { c.preferred_mic_device = "Second Microphone"; });
  tick();
  EXPECT_EQ(rt_->audio->live_levels().active_mic_name, "Test Microphone");  // no flag, no reopen
  set_flags(true, false);
  tick();
  EXPECT_EQ(rt_->audio->live_levels().active_mic_name, "Second Microphone");
  EXPECT_EQ(audio_->playing_streams("mic2"), 1u);
}

// The only microphone goes and no other can be opened: each tick tries the reopen again (a stream is built and
// fails to start every time), the pages show the no-microphone warning meanwhile, and once the device works again
// the next tick takes it and the recording grows again.
TEST_F(MonitorStopsTest, ALostMicrophoneIsReopenedOnEveryTickUntilItWorksAndWarnedMeanwhile) {
  const std::string id = record(kSamplesPerSecond, kSpeech, "Manual");
  const fs::path wav = rt_->spool.wav_path(id);
  const auto size_before = fs::file_size(wav);
  const auto no_mic_warning = [&] { return rt_->build_state_json()["noMicWarning"] == true; };
  EXPECT_FALSE(no_mic_warning());
  // What the pages' live subtitles say: what is captured, and "interrupted" while the microphone is gone.
  const auto capture_state = [&] { return rt_->build_state_json()["captureState"]; };
  const json capturing = rt_->build_state_json()["activeMeeting"]["hasLoopback"] == true ? "mic_and_call" : "mic_only";
  EXPECT_EQ(capture_state(), capturing);

  audio_->disconnect(kMic);
  auto broken = audio::testing::i16_device(kMic, "Test Microphone");
  broken.fail_start = true;
  audio_->set_devices({broken});
  audio_->set_default_device(kMic);
  const auto status = [&] { return with_state([](const RuntimeMutableState& s) { return s.status_banner; }); };
  for (int n = 1; n <= 3; ++n) {
    const auto built = audio_->streams_built();
    rt_->set_clean_status("Something else", false);  // the status line keeps only the last message
    tick();
    EXPECT_EQ(audio_->streams_built(), built + 1) << "tick " << n;
    EXPECT_TRUE(no_mic_warning()) << "tick " << n;
    EXPECT_EQ(capture_state(), "interrupted") << "tick " << n;
    EXPECT_TRUE(recording());
    ASSERT_TRUE(status()) << "tick " << n;
    EXPECT_TRUE(status()->message.starts_with("Recording interrupted: ")) << status()->message;
    EXPECT_TRUE(status()->is_error);
  }

  audio_->set_devices({audio::testing::i16_device(kMic, "Test Microphone")});
  audio_->set_default_device(kMic);
  tick();
  EXPECT_FALSE(no_mic_warning());
  EXPECT_EQ(capture_state(), capturing);
  EXPECT_EQ(audio_->playing_streams(kMic), 1u);
  ASSERT_TRUE(status());
  EXPECT_EQ(status()->message, "Recording resumed");
  EXPECT_FALSE(status()->is_error);
  // The reopened stream delivers in real time (10 ms on each 10 ms poll) until a chunk reaches the file.
  EXPECT_TRUE(testing_support::eventually([&] {
    audio_->feed_i16(kMic, std::vector<std::int16_t>(kSamplesPerSecond / 100, kSpeech));
    return fs::file_size(wav) > size_before;
  }));
  rt_->set_clean_status("Something else", false);
  tick();
  EXPECT_EQ(status()->message, "Something else") << "said once";
  const auto built = audio_->streams_built();
  tick();
  EXPECT_EQ(audio_->streams_built(), built) << "a working capture is left alone";
}

}  // namespace
}  // namespace orvit
