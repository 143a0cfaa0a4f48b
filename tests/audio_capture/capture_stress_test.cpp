// One capture engine under everything the running program does to it at once: two microphones' callback threads
// and the system-audio thread feeding blocks, the level meter and the settings reading levels and device lists,
// the monitor loop taking the loss flag, and the meeting, dictation, route and notes paths calling in at random.
// `make test` runs it under ThreadSanitizer too. It runs for a fixed time, not a fixed count, so that it stays
// short when the sanitizer slows it down; what it checks does not depend on how much it got done.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "audio/capture_engine.hpp"
#include "audio/spool.hpp"
#include "tests/support/fake_audio/fake_audio_backend.hpp"
#include "tests/support/fake_native/fake_system_audio.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit {
namespace {

using audio::testing::FakeAudioBackend;
using audio::testing::i16_device;
namespace fs = std::filesystem;

constexpr auto kRunFor = std::chrono::milliseconds(1'500);

class CaptureStressTest : public testing_support::TempDirTest {
 protected:
  CaptureStressTest() : TempDirTest("orvit-capture-stress") {}

  void SetUp() override {
    TempDirTest::SetUp();
    fake_native::reset_system_audio();
    fake_native::set_system_audio_available(true);
    backend_->set_devices({i16_device("mic1", "Built-in Microphone"), i16_device("mic2", "Desk Mic")});
    backend_->set_default_device("mic1");
    auto spool = CrashSafeAudioSpool::create(dir_);
    ASSERT_TRUE(spool);
    spool_.emplace(std::move(*spool));
  }
  void TearDown() override {
    threads_.clear();
    engine_.reset();
    fake_native::reset_system_audio();
    TempDirTest::TearDown();
  }

  // Runs `body` on its own thread until the time is up; `body` gets the thread's random source.
  void spawn(unsigned seed, std::function<void(std::mt19937&)> body) {
    threads_.emplace_back([this, seed, body = std::move(body)] {
      std::mt19937 random(seed);
      while (!done_.load()) {
        body(random);
      }
    });
  }
  // Runs the threads for `duration`, and on until `enough` holds (a busy machine may get little done meanwhile).
  void run_for(std::chrono::milliseconds duration, const std::function<bool()>& enough) {
    std::this_thread::sleep_for(duration);
    const bool done_enough = testing_support::eventually(enough, std::chrono::seconds(60));
    done_ = true;
    threads_.clear();
    EXPECT_TRUE(done_enough);
  }
  std::size_t playing_microphones() const {
    return backend_->playing_streams("mic1") + backend_->playing_streams("mic2");
  }

  std::shared_ptr<FakeAudioBackend> backend_ = std::make_shared<FakeAudioBackend>();
  std::unique_ptr<AudioCaptureEngine> engine_ = std::make_unique<AudioCaptureEngine>(backend_);
  std::optional<CrashSafeAudioSpool> spool_;
  std::atomic<bool> done_{false};
  std::vector<std::jthread> threads_;
};

TEST_F(CaptureStressTest, EverythingAtOnceRacesNothingAndLeavesNoStreamOpen) {
  AudioCaptureEngine& engine = *engine_;
  const CrashSafeAudioSpool& spool = *spool_;
  std::atomic<int> meetings_without_streams{0};
  std::atomic<int> meetings_recorded{0};
  std::atomic<int> torn_recordings{0};

  for (const auto& [seed, id] : {std::pair{1u, "mic1"}, std::pair{2u, "mic2"}}) {
    spawn(seed, [this, id = std::string(id)](std::mt19937& random) {
      backend_->feed_i16(id, std::vector<std::int16_t>(160, static_cast<std::int16_t>(random() % 2000)));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
  }
  spawn(3, [](std::mt19937& random) {
    fake_native::feed_system_audio(std::vector<std::int16_t>(320, static_cast<std::int16_t>(random() % 3000)));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  });
  spawn(4, [&engine](std::mt19937&) {
    (void)engine.live_levels();
    (void)engine.mic_health_warnings();
    (void)engine.capture_stream_lost();
    (void)engine.list_available_input_devices();
    (void)engine.default_input_device_name();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  });
  spawn(5, [&engine](std::mt19937& random) {
    ActiveMeetingMetaChange change;
    change.live_notes = "note " + std::to_string(random() % 100);
    if (auto id = engine.shared_state()->spool_writer.active_session_id()) {
      engine.update_active_meeting_meta(*id, change);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  spawn(6, [&engine](std::mt19937& random) {
    const auto preferred = random() % 2 == 0 ? std::nullopt : std::optional<std::string>("Desk");
    if (engine.start_dictation_capture(preferred)) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      if (random() % 2 == 0) {
        (void)engine.stop_dictation_and_encode_wav();
      } else {
        engine.cancel_dictation();
      }
    }
  });
  // The meeting path, as the runtime serialises it: one meeting at a time, with route refreshes in between.
  spawn(7, [&](std::mt19937& random) {
    auto meta = engine.start_meeting_recording(spool, "Stress", "test", random() % 2 == 0, std::nullopt);
    if (!meta) {
      return;
    }
    for (int step = static_cast<int>(random() % 4); step >= 0; --step) {
      if (playing_microphones() == 0) {
        ++meetings_without_streams;
      }
      switch (random() % 3) {
        case 0:
          engine.refresh_on_route_change(random() % 2 == 0 ? std::nullopt : std::optional<std::string>("Desk"),
                                         random() % 2 == 0);
          break;
        case 1:
          engine.set_meeting_paused(random() % 2 == 0);
          break;
        default:
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      }
    }
    if (playing_microphones() == 0) {
      ++meetings_without_streams;
    }
    if (random() % 3 == 0) {
      engine.cancel_and_discard_meeting(spool);
      return;
    }
    auto stopped = engine.stop_meeting_recording();
    if (stopped && *stopped) {
      ++meetings_recorded;
      const auto bytes = fs::file_size(spool.wav_path((**stopped).session_id));
      torn_recordings += (bytes - 44) % 4 != 0 ? 1 : 0;
    }
  });

  run_for(kRunFor, [&] { return meetings_recorded.load() > 0; });
  EXPECT_EQ(meetings_without_streams.load(), 0) << "a release or a reopen closed a recording meeting's microphone";
  EXPECT_GT(meetings_recorded.load(), 0);
  EXPECT_EQ(torn_recordings.load(), 0);
  // Nothing records any more: every stream closes, and nothing reopens them.
  EXPECT_TRUE(testing_support::eventually(
      [&] { return playing_microphones() == 0 && fake_native::running_system_audio_captures() == 0; }));
  engine.refresh_on_route_change(std::nullopt, true);
  EXPECT_EQ(playing_microphones(), 0u);
}

}  // namespace
}  // namespace orvit
