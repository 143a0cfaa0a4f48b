// The recording's writer when the disk refuses writes at the stop: the stop is answered at once, the backlog and
// the count of what overflowed it are kept, and the recording is saved once writes work again; the quit gives up
// what still fails and counts it. A metadata write that fails leaves no temporary behind.

#include "audio/spool_writer_thread.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <variant>

#include "audio/spool.hpp"
#include "crash_fs/crash_sim_fs.hpp"
#include "tests/support/bytes/little_endian.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit {
namespace {

using testing::CrashSimFileSystem;
using testing_support::eventually;

constexpr std::size_t kChunkFrames = 1'000;  // 62.5 ms

std::vector<std::int16_t> stereo_block(std::int16_t value) {
  return std::vector<std::int16_t>(kChunkFrames * 2, value);
}

class SpoolWriterAtStop : public ::testing::Test {
 protected:
  void SetUp() override {
    SpoolWriterTiming timing;
    timing.retry_interval = std::chrono::milliseconds(2);
    timing.backlog_samples = 3 * kChunkFrames * 2;  // three chunks
    writer_.emplace(timing);
    auto begun = spool_.begin_session("Standup", "Desktop Meeting", 16'000, 2);
    ASSERT_TRUE(begun);
    id_ = begun->meta.session_id;
    ASSERT_FALSE(writer_->begin(std::move(begun->writer)));
  }

  // One chunk written, then the disk refuses every write; three chunks fill the backlog and two overflow it.
  void record_into_a_full_disk() {
    writer_->push_audio(stereo_block(1));
    writer_->wait_until_written();
    sim_->fail_from_step(sim_->steps_taken() + 1);
    for (std::int16_t value : {2, 3, 4, 5, 6}) writer_->push_audio(stereo_block(value));
    ASSERT_TRUE(eventually([&] { return writer_->health().failing.has_value(); }));
  }
  std::vector<std::int16_t> left_channel() const {
    const std::string bytes = sim_->content(spool_.wav_path(id_)).value_or("");
    std::vector<std::int16_t> left;
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
      std::int16_t sample = 0;
      std::memcpy(&sample, bytes.data() + at, 2);
      left.push_back(sample);
    }
    return left;
  }
  static std::vector<std::int16_t> runs(std::initializer_list<std::pair<std::size_t, std::int16_t>> parts) {
    std::vector<std::int16_t> out;
    for (const auto& [frames, value] : parts) out.insert(out.end(), frames, value);
    return out;
  }
  SpoolSessionMeta meta_on_disk() const { return *parse_spool_meta(*sim_->content(spool_.meta_path(id_))); }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    const std::vector<std::string> names = sim_->list_dir(spool_.meta_path(id_).parent_path()).value();
    for (const auto& name : names) {
      if (name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }

  std::shared_ptr<CrashSimFileSystem> sim_ = std::make_shared<CrashSimFileSystem>();
  CrashSafeAudioSpool spool_ = CrashSafeAudioSpool::create("/data", sim_).value();
  std::optional<SpoolWriterThread> writer_;
  std::string id_;
};

// The stop comes while the disk is full: it is answered with the session unsaved, which takes no more audio and is
// reported as such while the fault lasts. Once writes work, the backlog, the silence for what overflowed it (counted
// once) and the final record with the stop's last change reach the disk, and the next recording may begin.
TEST_F(SpoolWriterAtStop, AStopOnAFullDiskSavesEverythingOnceWritesWorkAgain) {
  record_into_a_full_disk();
  std::optional<ClosedSpoolSession> closed;
  std::thread stopper([&] { closed = writer_->close([](SpoolSessionMeta& m) { m.title = "Board review"; }); });
  stopper.join();  // answered while the disk still refuses writes
  ASSERT_TRUE(closed);
  const auto* unsaved = std::get_if<UnsavedSpoolSession>(&*closed);
  ASSERT_TRUE(unsaved) << "saved while the disk refused writes?";
  EXPECT_EQ(unsaved->session_id, id_);
  EXPECT_FALSE(unsaved->error.empty());
  EXPECT_EQ(meta_on_disk().status, SpoolStatus::kRecording);
  EXPECT_TRUE(writer_->unsaved_error());
  EXPECT_FALSE(writer_->active_session_id()) << "a stopped session is no longer the recording one";
  writer_->push_audio(stereo_block(9));  // late audio of the stopped session is not taken
  ASSERT_TRUE(writer_->take_saved());
  EXPECT_TRUE(std::holds_alternative<UnsavedSpoolSession>(*writer_->take_saved()));

  sim_->clear_failures();
  std::optional<SpoolSessionMeta> saved;
  ASSERT_TRUE(eventually([&] {
    auto outcome = writer_->take_saved();
    if (outcome && std::holds_alternative<SpoolSessionMeta>(*outcome)) saved = std::get<SpoolSessionMeta>(*outcome);
    return saved.has_value();
  }));
  EXPECT_EQ(saved->status, SpoolStatus::kPendingUpload);
  EXPECT_EQ(saved->title, "Board review");
  EXPECT_EQ(saved->audio_gap_ms, 125u) << "the two chunks past the backlog, counted once";
  EXPECT_EQ(meta_on_disk(), *saved);
  EXPECT_EQ(left_channel(),
            runs({{kChunkFrames, 1}, {kChunkFrames, 2}, {kChunkFrames, 3}, {kChunkFrames, 4}, {2 * kChunkFrames, 0}}));
  const std::string wav = *sim_->content(spool_.wav_path(id_));
  EXPECT_EQ(testing::u32_at(wav, 40), wav.size() - 44) << "the header's data size";
  EXPECT_TRUE(temporaries().empty());
  EXPECT_FALSE(writer_->take_saved()) << "handed out once";
  EXPECT_FALSE(writer_->unsaved_error());

  auto next = spool_.begin_session("Next", "Desktop Meeting", 16'000, 2);
  ASSERT_TRUE(next);
  EXPECT_FALSE(writer_->begin(std::move(next->writer)));
}

// The quit ends a stopped session that still waits for the disk: one more attempt for each chunk, and what still
// fails is counted as lost (the backlog and what overflowed it), never waited for.
TEST_F(SpoolWriterAtStop, TheQuitGivesUpAnUnsavedSessionAndCountsWhatItCouldNotWrite) {
  record_into_a_full_disk();
  auto closed = writer_->close({});
  ASSERT_TRUE(closed && std::holds_alternative<UnsavedSpoolSession>(*closed));
  std::uint64_t gap_ms = 0;
  auto ended = writer_->finish([&](FinishedSpoolSession& session) {
    gap_ms = session.gap_ms;
    return std::move(session.writer).finalize();
  });
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended) << "the final metadata cannot be written either";
  EXPECT_EQ(gap_ms, 312u) << "three chunks of backlog and two past it";
  EXPECT_FALSE(writer_->unsaved_error());
  EXPECT_FALSE(writer_->take_saved());
}

// Whichever step of a metadata replacement fails, no temporary stays in the spool folder.
TEST_F(SpoolWriterAtStop, AFailedMetadataWriteRemovesItsTemporary) {
  SpoolSessionMeta meta = meta_on_disk();
  meta.title = "Renamed";
  bool stored = false;
  for (std::uint64_t step = 1; !stored && step < 20; ++step) {
    SCOPED_TRACE(step);
    sim_->clear_failures();
    sim_->fail_step(sim_->steps_taken() + step);
    stored = spool_.write_meta(meta).has_value();
    EXPECT_TRUE(temporaries().empty()) << temporaries().front();
  }
  EXPECT_TRUE(stored);
}

}  // namespace
}  // namespace orvit
