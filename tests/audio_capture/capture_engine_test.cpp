// The capture engine on the fake audio backend and the fake native system-audio source: the worker's open and
// fall-back rules, the sinks and pump, and the recording operations with a real spool in a temporary directory.

#include "audio/capture_engine.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "audio/spool.hpp"
#include "tests/support/fake_audio/fake_audio_backend.hpp"
#include "tests/support/fake_native/fake_system_audio.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit {
namespace {

using audio::DeviceSampleFormat;
using audio::testing::FakeAudioBackend;
using audio::testing::FakeDevice;
using audio::testing::i16_device;
namespace fs = std::filesystem;

std::vector<std::int16_t> constant(std::size_t n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }

// Interleaved stereo samples of a spool WAV (everything after the 44-byte header).
std::vector<std::int16_t> wav_samples(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  if (!samples.empty()) {
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  }
  return samples;
}

template <class Pred>
bool eventually(Pred done) {
  return testing_support::eventually(done, std::chrono::seconds(10), std::chrono::milliseconds(2));
}

class CaptureEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_native::reset_system_audio();
    dir_ = fs::temp_directory_path() / ("orvit-capture-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto spool = CrashSafeAudioSpool::create(dir_);
    ASSERT_TRUE(spool);
    spool_.emplace(std::move(*spool));
    backend_->set_devices({i16_device("mic1", "Built-in Microphone")});
    backend_->set_default_device("mic1");
  }
  void TearDown() override {
    engine_.reset();
    fs::remove_all(dir_);
  }

  AudioCaptureEngine& engine() {
    if (!engine_) {
      CaptureTiming timing;
      timing.now_ms = [this] {
        if (clock_fails_.load()) {
          throw std::runtime_error("clock failed");
        }
        return now_ms_.load();
      };
      timing.pump_interval = std::chrono::hours(1);  // tests drive the pump with CapturePump::tick
      timing.watch_interval = watch_interval_;       // tests drive the capture watch through its checks
      engine_ = std::make_unique<AudioCaptureEngine>(backend_, timing);
    }
    return *engine_;
  }
  CaptureShared& shared() { return *engine().shared_state(); }
  template <class F>
  auto with_buffers(F f) {
    std::lock_guard lock(shared().buffers_mutex);
    return f(shared().buffers);
  }
  std::vector<fs::path> spool_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "spool")) {
      files.push_back(entry.path());
    }
    return files;
  }

  fs::path dir_;
  std::optional<CrashSafeAudioSpool> spool_;
  std::shared_ptr<FakeAudioBackend> backend_ = std::make_shared<FakeAudioBackend>();
  std::atomic<std::uint64_t> now_ms_{1'000'000};
  std::atomic<bool> clock_fails_{false};  // makes the capture clock throw, wherever it is read
  std::chrono::milliseconds watch_interval_ = std::chrono::hours(1);
  std::unique_ptr<AudioCaptureEngine> engine_;
};

TEST_F(CaptureEngineTest, PreRollOpensTheFirstChunkAlignedWithSilenceAndStaysInTheRing) {
  ASSERT_TRUE(engine().ensure_streams_started_with_device(false, std::nullopt, false));
  backend_->feed_i16("mic1", constant(9'600, 1000));
  auto meta = engine().start_meeting_recording(*spool_, "Standup", "Zoom", false, std::nullopt);
  ASSERT_TRUE(meta) << meta.error().full_chain();
  EXPECT_EQ(with_buffers([](auto& b) { return b.pre_roll.snapshot_copy(); }), constant(9'600, 1000));

  backend_->feed_i16("mic1", constant(8'000, 2000));  // no system source at all: the right channel is silence
  auto stopped = engine().stop_meeting_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((**stopped).status, SpoolStatus::kPendingUpload);

  const auto samples = wav_samples(spool_->wav_path(meta->session_id));
  ASSERT_EQ(samples.size(), 2u * 17'600);
  for (std::size_t frame = 0; frame < 17'600; ++frame) {
    ASSERT_EQ(samples[2 * frame], frame < 9'600 ? 1000 : 2000) << frame;
    ASSERT_EQ(samples[2 * frame + 1], 0) << frame;
  }
}

// What the sound server still holds at the stop (a busy machine reads late) was said before the stop, so it ends
// the recording; a dictation that goes on through the same streams gets it too and keeps its streams playing.
TEST_F(CaptureEngineTest, TheStopKeepsWhatTheDeviceStillHeld) {
  for (const bool dictating : {false, true}) {
    SCOPED_TRACE(dictating ? "dictating" : "meeting only");
    auto meta = engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt);
    ASSERT_TRUE(meta);
    if (dictating) {
      ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
    }
    backend_->feed_i16("mic1", constant(8'000, 1000));
    ASSERT_EQ(backend_->hold_back_i16("mic1", constant(4'000, 2000)), 1u);
    auto stopped = engine().stop_meeting_recording();
    ASSERT_TRUE(stopped && *stopped);
    const auto samples = wav_samples(spool_->wav_path(meta->session_id));
    ASSERT_EQ(samples.size(), 2u * 12'000);
    EXPECT_EQ(samples[2 * 11'999], 2000);
    if (dictating) {
      EXPECT_EQ(backend_->playing_streams("mic1"), 1u);
      backend_->feed_i16("mic1", constant(1'000, 3000));
      EXPECT_EQ(with_buffers([](auto& b) { return b.dictation_samples.size(); }), 13'000u);
      engine().cancel_dictation();
    }
  }
}

TEST_F(CaptureEngineTest, FailedStartLeavesNoFilesAndNoFlags) {
  backend_->set_devices({});
  backend_->set_default_device(std::nullopt);
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt);
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message(), "No microphone input device detected");
  EXPECT_TRUE(spool_files().empty());
  EXPECT_FALSE(engine().flags().meeting_recording.load());
}

TEST_F(CaptureEngineTest, AStartWhileASessionRecordsIsRefusedAndTheRecordingGoesOn) {
  auto first = engine().start_meeting_recording(*spool_, "First", "P", false, std::nullopt);
  ASSERT_TRUE(first) << first.error().full_chain();
  auto second = engine().start_meeting_recording(*spool_, "Second", "P", false, std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "A meeting is already being recorded");
  EXPECT_EQ(spool_files().size(), 2u);  // the first session's WAV and metadata only
  backend_->feed_i16("mic1", constant(8'000, 1200));
  auto stopped = engine().stop_meeting_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((**stopped).session_id, first->session_id);
  EXPECT_EQ(wav_samples(spool_->wav_path(first->session_id)).size(), 2u * 8'000);
}

TEST_F(CaptureEngineTest, PauseKeepsLevelsMovingButFeedsNothing) {
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt);
  ASSERT_TRUE(meta);
  engine().set_meeting_paused(true);
  const auto cursor_before = with_buffers([](auto& b) { return b.level_bar_cursor; });
  backend_->feed_i16("mic1", constant(10'000, 8000));
  backend_->feed_i16("mic1", constant(1'000, 0));  // silence while paused never starts the silence timer
  with_buffers([&](auto& b) {
    EXPECT_EQ(b.level_bar_cursor, cursor_before + 2);
    EXPECT_TRUE(b.mic_bus.empty());
    EXPECT_EQ(b.mic_silent_since_ms, 0u);
    return 0;
  });
  EXPECT_EQ(fs::file_size(spool_->wav_path(meta->session_id)), 44u);
  EXPECT_FALSE(engine().mic_health_warnings().first);
}

TEST_F(CaptureEngineTest, ForcedReopenThatFailsKeepsTheOldStreamsAndAnswersSuccess) {
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt);
  ASSERT_TRUE(meta);
  auto broken = i16_device("mic1", "Built-in Microphone");
  broken.fail_build = true;
  backend_->set_devices({broken});
  auto reopened = engine().ensure_streams_started_with_device(false, std::nullopt, true);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(*reopened);
  EXPECT_EQ(backend_->playing_streams("mic1"), 1u);
  backend_->feed_i16("mic1", constant(8'000, 5));
  EXPECT_TRUE(eventually([&] { return fs::file_size(spool_->wav_path(meta->session_id)) > 44u; }));
}

TEST_F(CaptureEngineTest, ReleaseResetsExactlyTheListedState) {
  // System audio wanted but unavailable: the open succeeds and notes the missing system audio.
  auto opened = engine().ensure_streams_started_with_device(true, std::nullopt, false);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(*opened);
  EXPECT_TRUE(engine().flags().system_audio_missing.load());
  backend_->feed_i16("mic1", constant(3'000, 4000));
  engine().request_stream_release();
  EXPECT_TRUE(eventually([&] { return backend_->playing_streams("mic1") == 0; }));
  EXPECT_TRUE(eventually([&] { return with_buffers([](auto& b) { return b.pre_roll.size() == 0; }); }));
  with_buffers([](auto& b) {
    EXPECT_EQ(b.mic_level, 0.0f);
    EXPECT_EQ(b.system_level, 0.0f);
    EXPECT_EQ(b.mic_silent_since_ms, 0u);
    EXPECT_EQ(b.active_mic_name, "Built-in Microphone");
    return 0;
  });
  EXPECT_FALSE(engine().flags().no_microphone.load());
  EXPECT_FALSE(engine().flags().system_audio_active.load());
  EXPECT_TRUE(engine().flags().system_audio_missing.load());

  // A later open that wanted and got system audio clears it.
  fake_native::set_system_audio_available(true);
  opened = engine().ensure_streams_started_with_device(true, std::nullopt, false);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened);
  EXPECT_FALSE(engine().flags().system_audio_missing.load());
}

TEST_F(CaptureEngineTest, ADictationReleaseArrivingAfterTheMeetingStartKeepsTheMeetingRecording) {
  ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt);
  ASSERT_TRUE(meta);
  // From here no stream can open again: whatever records must be the streams the dictation opened.
  auto frozen = i16_device("mic1", "Built-in Microphone");
  frozen.fail_build = true;
  backend_->set_devices({frozen});
  // The order a dictation stop racing the meeting start produces: its release reaches the worker after the
  // meeting's request was answered from the dictation's streams. The round trip after it makes sure the worker
  // has handled it.
  engine().request_stream_release(StreamUser::kDictation);
  ASSERT_TRUE(engine().ensure_streams_started_with_device(false, std::nullopt, false));
  EXPECT_EQ(backend_->feed_i16("mic1", constant(8'000, 700)), 1u);
  auto stopped = engine().stop_meeting_recording();
  ASSERT_TRUE(stopped && *stopped);
  const auto samples = wav_samples(spool_->wav_path(meta->session_id));
  ASSERT_EQ(samples.size(), 2u * 8'000);
  EXPECT_EQ(samples[0], 700);
  EXPECT_TRUE(eventually([&] { return backend_->playing_streams("mic1") == 0; }));
}

TEST_F(CaptureEngineTest, ARouteRefreshArrivingAfterTheStopOpensNothing) {
  ASSERT_TRUE(engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt));
  ASSERT_TRUE(engine().stop_meeting_recording());
  // The refresh of a route change noticed while the meeting still recorded reaches the worker after the stop.
  engine().refresh_on_route_change(std::nullopt, true);
  EXPECT_EQ(backend_->playing_streams("mic1"), 0u);
  EXPECT_EQ(backend_->streams_built(), 1u);
}

TEST_F(CaptureEngineTest, RouteRefreshWantsSystemAudioOnlyWhileAMeetingNeedsTheStreams) {
  fake_native::set_system_audio_available(true);
  ASSERT_TRUE(engine().start_meeting_recording(*spool_, "T", "P", true, std::nullopt));
  ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
  ASSERT_TRUE(engine().stop_meeting_recording());
  EXPECT_EQ(fake_native::running_system_audio_captures(), 1u);  // the dictation keeps the capture as it is
  engine().refresh_on_route_change(std::nullopt, true);
  EXPECT_EQ(backend_->playing_streams("mic1"), 1u);
  EXPECT_EQ(fake_native::running_system_audio_captures(), 0u);
  EXPECT_FALSE(engine().flags().system_audio_active.load());
  engine().cancel_dictation();
  EXPECT_TRUE(eventually([&] { return backend_->playing_streams("mic1") == 0; }));
}

TEST_F(CaptureEngineTest, WatchdogMarksARecordingMicrophoneThatDeliversNothingAsLostAndSilent) {
  ASSERT_TRUE(engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt));
  const std::uint64_t opened_at = now_ms_.load();
  now_ms_ = opened_at + 2'999;
  EXPECT_FALSE(engine().capture_stream_lost());
  now_ms_ = opened_at + 3'000;
  EXPECT_TRUE(engine().capture_stream_lost());
  EXPECT_TRUE(engine().capture_stream_lost()) << "lost until a reopen replaces the capture";
  EXPECT_FALSE(engine().mic_health_warnings().first);
  now_ms_ = opened_at + 10'000;  // silent since the stream opened
  EXPECT_TRUE(engine().mic_health_warnings().first);

  // The route check reopens; the new stream delivers, then goes quiet in turn.
  engine().refresh_on_route_change(std::nullopt, false);
  EXPECT_EQ(backend_->streams_built(), 2u);
  backend_->feed_i16("mic1", constant(160, 3000));
  EXPECT_FALSE(engine().mic_health_warnings().first);
  const std::uint64_t last_block_at = now_ms_.load();
  now_ms_ = last_block_at + 2'999;
  EXPECT_FALSE(engine().capture_stream_lost());
  now_ms_ = last_block_at + 3'000;
  EXPECT_TRUE(engine().capture_stream_lost());
  engine().refresh_on_route_change(std::nullopt, false);
  EXPECT_FALSE(engine().capture_stream_lost());

  // Paused or stopped, a quiet microphone loses nothing.
  backend_->feed_i16("mic1", constant(160, 3000));
  engine().set_meeting_paused(true);
  now_ms_ += 60'000;
  EXPECT_FALSE(engine().capture_stream_lost());
  engine().set_meeting_paused(false);
  ASSERT_TRUE(engine().stop_meeting_recording());
  EXPECT_FALSE(engine().capture_stream_lost());
}

// Nobody asks (no route check runs, nobody reads the warnings): the capture's own watch reopens a stream that
// failed, and notices a microphone that went quiet, marks it lost and reopens it too.
TEST_F(CaptureEngineTest, TheCaptureWatchReopensALostCaptureAndNoticesAQuietMicrophoneOnItsOwn) {
  watch_interval_ = std::chrono::milliseconds(5);
  ASSERT_TRUE(engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt));
  backend_->feed_i16("mic1", constant(160, 100));
  ASSERT_EQ(backend_->streams_built(), 1u);

  backend_->fail_streams("mic1", "Connection terminated");
  EXPECT_TRUE(eventually([&] {
    return backend_->streams_built() == 2u && backend_->playing_streams("mic1") == 1u &&
           !engine().flags().capture_stream_lost.load();
  })) << "reopened without a route check";

  // The new stream delivers nothing, the watch looking all along.
  const auto watched_now = [&] { return shared().mic_watch.watched_ms.load() == now_ms_.load(); };
  for (int step = 0; step < 6; ++step) {
    now_ms_ += kMicStallMs / 6;
    ASSERT_TRUE(eventually(watched_now));
  }
  EXPECT_TRUE(eventually([&] { return backend_->streams_built() == 3u; })) << "the stall noticed and reopened";
  EXPECT_TRUE(eventually([&] { return !engine().flags().capture_stream_lost.load(); }));

  // The whole program was stopped for a minute (nothing ran, its clock jumped): its streams have not had their turn
  // yet, so that is no stall, whichever check comes first. A microphone that stays quiet once the program runs
  // again is one.
  ASSERT_TRUE(eventually(watched_now));
  now_ms_ += 60'000;
  EXPECT_FALSE(engine().capture_stream_lost()) << "judged before the watch looked";
  ASSERT_TRUE(eventually(watched_now));
  EXPECT_FALSE(engine().capture_stream_lost()) << "judged after the watch looked";
  EXPECT_EQ(backend_->streams_built(), 3u);
  for (int step = 0; step < 7; ++step) {  // 3.5 s on, the watch looking all along
    now_ms_ += 500;
    ASSERT_TRUE(eventually(watched_now));
  }
  EXPECT_TRUE(eventually([&] { return backend_->streams_built() == 4u; })) << "the stall after it noticed";
  ASSERT_TRUE(engine().stop_meeting_recording());
}

TEST_F(CaptureEngineTest, AMicrophoneBlockThatFailsIsDroppedInsideTheStreamCallback) {
  // The callback runs inside the sound server's C code: an exception must end there, not unwind through it.
  ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
  clock_fails_ = true;
  EXPECT_NO_THROW(backend_->feed_i16("mic1", constant(160, 100)));
  clock_fails_ = false;
  backend_->feed_i16("mic1", constant(320, 200));
  EXPECT_EQ(with_buffers([](auto& b) { return b.dictation_samples; }), constant(320, 200));
}

TEST_F(CaptureEngineTest, SystemLevelReadsZeroOnceTheLastSystemBlockIsOlderThan350Ms) {
  fake_native::set_system_audio_available(true);
  ASSERT_TRUE(engine().ensure_streams_started_with_device(true, std::nullopt, false));
  ASSERT_EQ(fake_native::feed_system_audio(constant(320, 9000)), 1u);
  now_ms_ += 350;
  EXPECT_GT(engine().live_levels().system_level, 0.0f);
  now_ms_ += 1;
  EXPECT_EQ(engine().live_levels().system_level, 0.0f);
}

TEST_F(CaptureEngineTest, SecondEnsureForDictationIsAnsweredFromTheOpenCapture) {
  ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
  engine().cancel_dictation();
  ASSERT_TRUE(engine().ensure_streams_started_with_device(false, std::nullopt, false));
  ASSERT_TRUE(engine().ensure_streams_started_with_device(false, std::nullopt, false));
  EXPECT_EQ(backend_->streams_built(), 2u);  // the dictation's, then one reopen after the release
}

struct CandidateCase {
  const char* label;
  std::vector<FakeDevice> devices;
  std::optional<std::string> default_id;
  std::optional<std::string> preferred;
  std::string expected_mic;  // active microphone name after the open; "" when the open must fail
  std::size_t expected_builds;
};

TEST_F(CaptureEngineTest, MicrophoneCandidateOrderDedupAndPreferredRetry) {
  auto failing = [](std::string id, std::string name) {
    auto device = i16_device(std::move(id), std::move(name));
    device.fail_start = true;
    return device;
  };
  const std::vector<CandidateCase> cases = {
      {"preferred by case-blind part of the name",
       {i16_device("a", "Built-in Microphone"), i16_device("b", "USB Headset Mic")},
       "a",
       "  usb headset ",
       "USB Headset Mic",
       1},
      {"unmatched preferred falls back to the default",
       {i16_device("a", "Built-in Microphone"), i16_device("b", "USB Headset Mic")},
       "b",
       "nothing like it",
       "USB Headset Mic",
       1},
      {"no default: first device that is not the program's tap",
       {i16_device("tap", "ORVIT SYSTEM AUDIO TAP"), i16_device("b", "Desk Mic")},
       std::nullopt,
       std::nullopt,
       "Desk Mic",
       1},
      {"default failing is not tried twice as the first device", {failing("a", "Only Mic")}, "a", std::nullopt, "", 1},
      {"preferred 'default' in any case is not retried", {failing("a", "Only Mic")}, "a", " DeFault ", "", 1},
      {"a preferred device that fails is retried once without preference",
       {failing("a", "Only Mic")},
       "a",
       "Only",
       "",
       2},
      {"no preferred device: a failing default falls back to the first other device",
       {i16_device("b", "Desk Mic"), failing("a", "Broken Default")},
       "a",
       std::nullopt,
       "Desk Mic",
       2},
      {"unreadable name becomes System Microphone",
       {i16_device("x", std::nullopt)},
       "x",
       std::nullopt,
       "System Microphone",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    engine_.reset();
    backend_ = std::make_shared<FakeAudioBackend>();
    backend_->set_devices(c.devices);
    backend_->set_default_device(c.default_id);
    auto opened = engine().ensure_streams_started_with_device(false, c.preferred, false);
    EXPECT_EQ(backend_->streams_built(), c.expected_builds);
    if (c.expected_mic.empty()) {
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().message().find("fake start failure"), std::string::npos);
    } else {
      ASSERT_TRUE(opened) << opened.error().full_chain();
      EXPECT_EQ(engine().live_levels().active_mic_name, c.expected_mic);
    }
  }
}

TEST_F(CaptureEngineTest, ReopenThatFallsBackPastAFailingMicrophoneLeavesNoLossBehind) {
  auto broken = i16_device("mic2", "USB Headset");
  broken.fail_start = true;
  backend_->add_device(broken);
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt);
  ASSERT_TRUE(meta);
  engine().refresh_on_route_change("USB Headset", false);  // tries the headset first, then the default
  EXPECT_EQ(backend_->playing_streams("mic1"), 1u);
  EXPECT_EQ(backend_->streams_built(), 3u);
  EXPECT_FALSE(engine().capture_stream_lost()) << "a failed open counted as a lost stream";
}

TEST_F(CaptureEngineTest, UnsupportedDeviceFormatIsRefusedByName) {
  auto device = i16_device("mic1", "Built-in Microphone");
  device.config.format = DeviceSampleFormat::kI8;
  backend_->set_devices({device});
  auto opened = engine().ensure_streams_started_with_device(false, std::nullopt, false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "Unsupported audio hardware sample format: i8");
}

TEST_F(CaptureEngineTest, DeviceBlocksAreConvertedAndResampledTo16kHzMono) {
  FakeDevice device;
  device.id = "mic1";
  device.name = "Stereo 48k";
  device.config = audio::InputStreamConfig{2, 48000, DeviceSampleFormat::kF32};
  backend_->set_devices({device});
  ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
  backend_->feed_f32("mic1", std::vector<float>(2 * 480, 0.25f));  // 10 ms of 48 kHz stereo
  auto wav_samples_count = with_buffers([](auto& b) { return b.dictation_samples.size(); });
  EXPECT_EQ(wav_samples_count, 160u);
}

TEST_F(CaptureEngineTest, DisconnectedMicrophoneFallsBackToAnotherAndTheSpoolKeepsGrowing) {
  backend_->set_devices({i16_device("mic1", "Headset"), i16_device("mic2", "Laptop Mic")});
  fake_native::set_system_audio_available(true);
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", true, std::nullopt);
  ASSERT_TRUE(meta);
  fake_native::feed_system_audio(constant(8'000, 300));
  backend_->feed_i16("mic1", constant(8'000, 100));
  ASSERT_TRUE(eventually([&] { return fs::file_size(spool_->wav_path(meta->session_id)) > 44u; }));
  const auto size_before = fs::file_size(spool_->wav_path(meta->session_id));

  backend_->disconnect("mic1");
  ASSERT_TRUE(engine().capture_stream_lost());
  EXPECT_TRUE(engine().flags().no_microphone.load());
  engine().refresh_on_route_change(std::nullopt, true);
  EXPECT_FALSE(engine().capture_stream_lost());
  EXPECT_FALSE(engine().flags().no_microphone.load());
  EXPECT_EQ(backend_->playing_streams("mic2"), 1u);
  EXPECT_EQ(engine().live_levels().active_mic_name, "Laptop Mic");
  EXPECT_TRUE(engine().flags().system_audio_active.load());
  now_ms_ += 500;  // the new stream delivers in real time
  fake_native::feed_system_audio(constant(8'000, 300));
  backend_->feed_i16("mic2", constant(8'000, 200));
  EXPECT_TRUE(eventually([&] { return fs::file_size(spool_->wav_path(meta->session_id)) > size_before; }));
}

// The only microphone goes and no system audio is wanted: every reopen fails and keeps the dead capture, so the loss
// stands (the route check tries again on each tick), the pages warn of no microphone, and the failure is logged
// once for the whole streak. When the device comes back, the next reopen takes it and the spool grows again.
TEST_F(CaptureEngineTest, ALostOnlyMicrophoneIsRetriedUntilItComesBackAndWarnedOnce) {
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt);
  ASSERT_TRUE(meta);
  backend_->feed_i16("mic1", constant(8'000, 100));
  const fs::path wav = spool_->wav_path(meta->session_id);
  ASSERT_TRUE(eventually([&] { return fs::file_size(wav) > 44u; }));
  const auto size_before = fs::file_size(wav);
  auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  const auto previous_logger = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture-test", log));
  const auto reopen_failures = [&] {
    std::size_t n = 0;
    for (const auto& line : log->last_formatted())
      n += line.find("Replacement stream open failed") != std::string::npos;
    return n;
  };

  backend_->disconnect("mic1");
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_TRUE(engine().capture_stream_lost()) << tick;
    EXPECT_TRUE(engine().mic_health_warnings().second) << tick;
    engine().refresh_on_route_change(std::nullopt, false);
  }
  EXPECT_TRUE(engine().capture_stream_lost());
  EXPECT_EQ(reopen_failures(), 1u);

  backend_->add_device(i16_device("mic1", "Built-in Microphone"));
  backend_->set_default_device("mic1");
  engine().refresh_on_route_change(std::nullopt, false);
  EXPECT_FALSE(engine().capture_stream_lost());
  EXPECT_FALSE(engine().mic_health_warnings().second);
  now_ms_ += 500;  // the new stream delivers in real time
  backend_->feed_i16("mic1", constant(8'000, 100));
  EXPECT_TRUE(eventually([&] { return fs::file_size(wav) > size_before; }));

  // A new streak is logged again.
  backend_->disconnect("mic1");
  engine().refresh_on_route_change(std::nullopt, false);
  EXPECT_EQ(reopen_failures(), 2u);
  spdlog::set_default_logger(previous_logger);
  ASSERT_TRUE(engine().stop_meeting_recording());
}

TEST_F(CaptureEngineTest, LastMicrophoneLostFallsBackToSystemAudioOnlyWrittenByThePump) {
  fake_native::set_system_audio_available(true);
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", true, std::nullopt);
  ASSERT_TRUE(meta);
  backend_->disconnect("mic1");
  ASSERT_TRUE(engine().capture_stream_lost());
  engine().refresh_on_route_change(std::nullopt, true);
  EXPECT_FALSE(engine().capture_stream_lost());
  EXPECT_TRUE(engine().flags().no_microphone.load());
  EXPECT_TRUE(engine().mic_health_warnings().second);
  EXPECT_EQ(engine().live_levels().active_mic_name, "No Microphone (System Audio Only)");

  fake_native::feed_system_audio(constant(3'000, 700));
  CapturePump::tick(shared());
  now_ms_ += 201;  // the system source stalls: the pump pads 250 ms of silence per tick
  CapturePump::tick(shared());
  auto stopped = engine().stop_meeting_recording();
  ASSERT_TRUE(stopped && *stopped);
  const auto samples = wav_samples(spool_->wav_path(meta->session_id));
  ASSERT_EQ(samples.size(), 2u * (3'000 + 4'000));
  for (std::size_t frame = 0; frame < 7'000; ++frame) {
    ASSERT_EQ(samples[2 * frame], 0) << frame;
    ASSERT_EQ(samples[2 * frame + 1], frame < 3'000 ? 700 : 0) << frame;
  }
}

TEST_F(CaptureEngineTest, NoMicrophoneAtAllGivesASystemAudioOnlyCapture) {
  backend_->set_devices({});
  backend_->set_default_device(std::nullopt);
  fake_native::set_system_audio_available(true);
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", true, std::nullopt);
  ASSERT_TRUE(meta) << meta.error().full_chain();
  EXPECT_TRUE(engine().flags().no_microphone.load());
  EXPECT_EQ(engine().live_levels().active_mic_name, "No Microphone (System Audio Only)");
  engine().cancel_and_discard_meeting(*spool_);
  EXPECT_TRUE(spool_files().empty());
}

TEST_F(CaptureEngineTest, DictationLengthThresholdAndEncoding) {
  for (const std::size_t samples : {std::size_t{2'399}, std::size_t{2'400}}) {
    ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
    backend_->feed_i16("mic1", constant(samples, 1234));
    auto wav = engine().stop_dictation_and_encode_wav();
    if (samples < 2'400) {
      EXPECT_FALSE(wav);
    } else {
      ASSERT_TRUE(wav);
      EXPECT_EQ(wav->size(), 44u + 4'800u);
    }
  }
}

TEST_F(CaptureEngineTest, DictationDuringAMeetingFeedsBothAndKeepsTheStreams) {
  auto meta = engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt);
  ASSERT_TRUE(meta);
  ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
  backend_->feed_i16("mic1", constant(1'000, 42));
  with_buffers([](auto& b) {
    EXPECT_EQ(b.dictation_samples.size(), 1'000u);
    EXPECT_EQ(b.mic_bus.size(), 1'000u);
    EXPECT_EQ(b.pre_roll.size(), 0u);
    return 0;
  });
  EXPECT_FALSE(engine().stop_dictation_and_encode_wav());  // under 150 ms
  EXPECT_EQ(backend_->playing_streams("mic1"), 1u);
  ASSERT_TRUE(engine().stop_meeting_recording());
  EXPECT_TRUE(eventually([&] { return backend_->playing_streams("mic1") == 0; }));
}

TEST_F(CaptureEngineTest, StopWithoutMeetingReturnsNothingAndReleasesStreams) {
  ASSERT_TRUE(engine().ensure_streams_started_with_device(false, std::nullopt, false));
  EXPECT_FALSE(engine().stop_meeting_recording().has_value());
  EXPECT_TRUE(eventually([&] { return backend_->playing_streams("mic1") == 0; }));
}

TEST_F(CaptureEngineTest, RouteChangeWhileIdleOnlyRefreshesTheMicrophoneName) {
  engine();
  backend_->add_device(i16_device("mic2", "  New Default  "));
  backend_->reroute_default("mic2");
  engine().refresh_on_route_change(std::nullopt, true);
  EXPECT_EQ(engine().live_levels().active_mic_name, "New Default");
  EXPECT_EQ(backend_->streams_built(), 0u);
}

TEST_F(CaptureEngineTest, RouteChangeWhileDictatingReopensWithoutSystemAudio) {
  fake_native::set_system_audio_available(true);
  ASSERT_TRUE(engine().start_dictation_capture(std::nullopt));
  engine().refresh_on_route_change(std::nullopt, true);
  EXPECT_EQ(backend_->streams_built(), 2u);
  EXPECT_EQ(fake_native::running_system_audio_captures(), 0u);
  EXPECT_FALSE(engine().flags().system_audio_active.load());
}

TEST_F(CaptureEngineTest, SilenceWarningAfterTenSecondsOfASilentRecordingMicrophone) {
  ASSERT_TRUE(engine().start_meeting_recording(*spool_, "T", "P", false, std::nullopt));
  backend_->feed_i16("mic1", constant(160, 0));
  now_ms_ += 9'999;
  EXPECT_FALSE(engine().mic_health_warnings().first);
  now_ms_ += 1;
  EXPECT_TRUE(engine().mic_health_warnings().first);
  backend_->feed_i16("mic1", constant(160, 3000));
  EXPECT_FALSE(engine().mic_health_warnings().first);
}

TEST_F(CaptureEngineTest, MetaChangesSurviveIntoTheFinalMetadata) {
  auto meta = engine().start_meeting_recording(*spool_, "Old title", "P", false, std::nullopt);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(engine().update_active_meeting_meta(meta->session_id,
                                                  ActiveMeetingMetaChange::transcript_update("   ", "notes")));
  ActiveMeetingMetaChange staged;
  staged.staged_upload_id = std::optional<std::string>("up_1");
  staged.staged_byte_cursor = 4096;
  EXPECT_TRUE(engine().update_active_meeting_meta(meta->session_id, staged));
  auto stopped = engine().stop_meeting_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((**stopped).title, "Old title");
  EXPECT_EQ((**stopped).live_notes, "notes");
  EXPECT_EQ((**stopped).staged_upload_id, std::optional<std::string>("up_1"));
  EXPECT_EQ((**stopped).staged_byte_cursor, 4096u);
  // With no active session a change is dropped: the finalized metadata stays as it was.
  const auto meta_path = spool_->meta_path(meta->session_id);
  const auto read_meta = [&] {
    std::ifstream in(meta_path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string finalized = read_meta();
  ASSERT_NE(finalized.find("Old title"), std::string::npos);
  EXPECT_FALSE(engine().update_active_meeting_meta(meta->session_id,
                                                   ActiveMeetingMetaChange::transcript_update("New", std::nullopt)));
  EXPECT_EQ(read_meta(), finalized);
  EXPECT_EQ(spool_files().size(), 2u);
}

}  // namespace
}  // namespace orvit
