// A cancelled meeting, and a start that fails after its spool session began, lose their files while the session
// is still live: a listing made at any moment in between can neither list the meeting for upload nor bring its
// metadata back.

#include <gtest/gtest.h>

#include <filesystem>

#include "audio/capture_engine.hpp"
#include "audio/capture_sinks.hpp"
#include "crash_fs/hooked_fs.hpp"
#include "tests/support/fake_audio/fake_audio_backend.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;

class DiscardWhileLive : public testing_support::TempDirTest {
 protected:
  DiscardWhileLive() : TempDirTest("orvit-discard") {}

  // What the spool looked like just before one of its files was removed.
  struct AtRemoval {
    std::string file;
    bool session_live = false;
    std::vector<std::string> listed;
  };

  void SetUp() override {
    TempDirTest::SetUp();
    auto hooked = std::make_shared<testing::HookedFileSystem>(spool_io::posix_file_system());
    hooked->before_remove = [this](const fs::path& path) {
      const std::string file = path.filename().string();
      AtRemoval seen{file, spool_->is_live(file.substr(0, 16)), {}};
      for (const auto& meta : spool_->recover_and_list_pending()) seen.listed.push_back(meta.session_id);
      removals_.push_back(std::move(seen));
    };
    spool_.emplace(CrashSafeAudioSpool::create(dir_, hooked).value());
    audio::testing::FakeDevice mic;
    mic.id = "mic1";
    mic.name = "Built-in Microphone";
    mic.config = audio::InputStreamConfig{1, 16'000, audio::DeviceSampleFormat::kI16};
    backend_->set_devices({mic});
    backend_->set_default_device("mic1");
    CaptureTiming timing;
    timing.pump_interval = std::chrono::hours(1);  // the test drives the pump
    engine_ = std::make_unique<AudioCaptureEngine>(backend_, timing);
  }
  void TearDown() override {
    engine_.reset();
    TempDirTest::TearDown();
  }

  void expect_removed_while_live_and_gone() {
    ASSERT_FALSE(removals_.empty());
    for (const auto& seen : removals_) {
      SCOPED_TRACE(seen.file);
      EXPECT_TRUE(seen.session_live);
      EXPECT_TRUE(seen.listed.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "spool"));
    EXPECT_TRUE(spool_->recover_and_list_pending().empty());
  }

  std::shared_ptr<audio::testing::FakeAudioBackend> backend_ = std::make_shared<audio::testing::FakeAudioBackend>();
  std::optional<CrashSafeAudioSpool> spool_;
  std::unique_ptr<AudioCaptureEngine> engine_;
  std::vector<AtRemoval> removals_;
};

TEST_F(DiscardWhileLive, CancelledMeetingIsNeverListed) {
  ASSERT_TRUE(engine_->ensure_streams_started_with_device(false, std::nullopt, false));
  backend_->feed_i16("mic1", std::vector<std::int16_t>(9'600, 500));  // pre-roll that the recording starts with
  auto meta = engine_->start_meeting_recording(*spool_, "Standup", "Zoom", false, std::nullopt);
  ASSERT_TRUE(meta) << meta.error().full_chain();
  CapturePump::tick(*engine_->shared_state());
  ASSERT_TRUE(testing_support::eventually([&] { return fs::file_size(spool_->wav_path(meta->session_id)) > 44u; },
                                          std::chrono::seconds(10), std::chrono::milliseconds(2)))
      << "the recording holds audio";

  engine_->cancel_and_discard_meeting(*spool_);
  expect_removed_while_live_and_gone();
}

TEST_F(DiscardWhileLive, FailedStartIsNeverListed) {
  backend_->set_devices({});
  backend_->set_default_device(std::nullopt);
  auto meta = engine_->start_meeting_recording(*spool_, "Standup", "Zoom", false, std::nullopt);
  ASSERT_FALSE(meta);
  expect_removed_while_live_and_gone();
}

}  // namespace
}  // namespace orvit
