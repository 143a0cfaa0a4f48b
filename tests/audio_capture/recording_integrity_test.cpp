// What reaches the recording's file when things go wrong: a disk that refuses writes for a while (the backlog,
// then silence in place of what it could not hold), a capture that is lost and comes back (the hole as silence),
// a stop while chunks still wait for a slow disk, and metadata changes that name a session that no longer records.
// The engine runs on the fake audio backend; the spool on the in-memory file system, which fails chosen steps.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/capture_engine.hpp"
#include "audio/spool.hpp"
#include "audio/spool_writer.hpp"
#include "crash_fs/crash_sim_fs.hpp"
#include "tests/support/fake_audio/fake_audio_backend.hpp"
#include "tests/support/fake_native/fake_system_audio.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit::integrity_test {
namespace {

using audio::testing::FakeAudioBackend;
using audio::testing::i16_device;
using testing::CrashSimFileSystem;

constexpr std::size_t kChunkFrames = 8'000;  // one microphone chunk (0.5 s)

std::vector<std::int16_t> constant(std::size_t n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }

template <class Pred>
bool eventually(Pred done) {
  return testing_support::eventually(done, std::chrono::seconds(10), std::chrono::milliseconds(1));
}

// A spool file system whose writes wait while its gate is closed (a disk that is slow right now).
class GatedFileSystem final : public spool_io::SpoolFileSystem {
 public:
  explicit GatedFileSystem(std::shared_ptr<spool_io::SpoolFileSystem> inner) : inner_(std::move(inner)) {}
  void set_open(bool open) {
    {
      std::lock_guard lock(mutex_);
      open_ = open;
    }
    changed_.notify_all();
  }

  Result<std::unique_ptr<spool_io::SpoolFile>> open(const spool_io::fs::path& path, spool_io::OpenMode mode) override {
    auto file = inner_->open(path, mode);
    if (!file) return file;
    return std::unique_ptr<spool_io::SpoolFile>(std::make_unique<File>(*this, std::move(*file)));
  }
  Status rename(const spool_io::fs::path& from, const spool_io::fs::path& to) override {
    return inner_->rename(from, to);
  }
  Status remove(const spool_io::fs::path& path) override { return inner_->remove(path); }
  Status sync_dir(const spool_io::fs::path& dir) override { return inner_->sync_dir(dir); }
  Result<std::vector<std::string>> list_dir(const spool_io::fs::path& dir) override { return inner_->list_dir(dir); }
  Status create_dirs(const spool_io::fs::path& dir) override { return inner_->create_dirs(dir); }

 private:
  struct File final : spool_io::SpoolFile {
    File(GatedFileSystem& fs, std::unique_ptr<spool_io::SpoolFile> inner) : fs(fs), inner(std::move(inner)) {}
    Result<std::size_t> write_at(std::uint64_t offset, std::string_view bytes) override {
      std::unique_lock lock(fs.mutex_);
      fs.changed_.wait(lock, [this] { return fs.open_; });
      lock.unlock();
      return inner->write_at(offset, bytes);
    }
    Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t length) override {
      return inner->read_at(offset, out, length);
    }
    Result<std::uint64_t> size() override { return inner->size(); }
    Status sync_data() override { return inner->sync_data(); }
    Status sync_all() override { return inner->sync_all(); }
    Status truncate(std::uint64_t length) override { return inner->truncate(length); }
    Status close() override { return inner->close(); }
    GatedFileSystem& fs;
    std::unique_ptr<spool_io::SpoolFile> inner;
  };

  std::shared_ptr<spool_io::SpoolFileSystem> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

class RecordingIntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_native::reset_system_audio();
    backend_->set_devices({i16_device("mic1", "Built-in Microphone")});
    backend_->set_default_device("mic1");
    spool_.emplace(CrashSafeAudioSpool::create("/data", gate_).value());
    make_engine(3);
  }

  // By default the tests reopen through the route check themselves: the capture watch does not run.
  void make_engine(std::size_t backlog_chunks, std::chrono::milliseconds watch_interval = std::chrono::hours(1)) {
    engine_.reset();
    CaptureTiming timing;
    timing.now_ms = [this] { return now_ms_.load(); };
    timing.pump_interval = std::chrono::hours(1);
    timing.watch_interval = watch_interval;
    timing.spool_writer.retry_interval = std::chrono::milliseconds(2);
    timing.spool_writer.backlog_samples = backlog_chunks * kChunkFrames * 2;
    engine_ = std::make_unique<AudioCaptureEngine>(backend_, timing);
  }

  SpoolSessionMeta start(bool system_audio = false) {
    auto meta = engine_->start_meeting_recording(*spool_, "T", "P", system_audio, std::nullopt);
    EXPECT_TRUE(meta) << meta.error().full_chain();
    return *meta;
  }
  void feed_chunk(std::int16_t value) { backend_->feed_i16("mic1", constant(kChunkFrames, value)); }
  std::size_t wav_bytes(const std::string& id) const { return sim_->content(spool_->wav_path(id)).value_or("").size(); }
  // One channel of the session's WAV: 0 the left (microphone), 1 the right (system audio).
  std::vector<std::int16_t> channel(const std::string& id, std::size_t which) const {
    const std::string bytes = sim_->content(spool_->wav_path(id)).value_or("");
    std::vector<std::int16_t> out;
    for (std::size_t at = 44 + 2 * which; at + 2 <= bytes.size(); at += 4) {
      std::int16_t sample = 0;
      std::memcpy(&sample, bytes.data() + at, 2);
      out.push_back(sample);
    }
    return out;
  }
  std::vector<std::int16_t> left_channel(const std::string& id) const { return channel(id, 0); }
  std::vector<std::int16_t> right_channel(const std::string& id) const { return channel(id, 1); }
  // The left channel expected from runs of (frames, value).
  static std::vector<std::int16_t> runs(std::initializer_list<std::pair<std::size_t, std::int16_t>> parts) {
    std::vector<std::int16_t> out;
    for (const auto& [frames, value] : parts) out.insert(out.end(), frames, value);
    return out;
  }
  // A channel as runs of (frames, value), which a failure prints whole.
  static std::vector<std::pair<std::size_t, std::int16_t>> runs_of(const std::vector<std::int16_t>& samples) {
    std::vector<std::pair<std::size_t, std::int16_t>> out;
    for (const std::int16_t sample : samples) {
      if (out.empty() || out.back().second != sample) out.emplace_back(0, sample);
      ++out.back().first;
    }
    return out;
  }
  SpoolSessionMeta stop() {
    auto stopped = engine_->stop_meeting_recording();
    EXPECT_TRUE(stopped && *stopped);
    return **stopped;
  }

  std::shared_ptr<CrashSimFileSystem> sim_ = std::make_shared<CrashSimFileSystem>();
  std::shared_ptr<GatedFileSystem> gate_ = std::make_shared<GatedFileSystem>(sim_);
  std::shared_ptr<FakeAudioBackend> backend_ = std::make_shared<FakeAudioBackend>();
  std::optional<CrashSafeAudioSpool> spool_;
  std::atomic<std::uint64_t> now_ms_{1'000'000};
  std::unique_ptr<AudioCaptureEngine> engine_;
};

// The disk refuses every write for a while. The failure shows at once; what fits the backlog is written in order
// once writes work again, and what overflowed it comes back as silence of the same length, counted as the gap.
TEST_F(RecordingIntegrityTest, AFullDiskKeepsTheBacklogAndWritesSilenceForWhatOverflowedIt) {
  const SpoolSessionMeta meta = start();
  feed_chunk(1);
  ASSERT_TRUE(eventually([&] { return wav_bytes(meta.session_id) == 44 + kChunkFrames * 4; }));
  EXPECT_FALSE(engine_->spool_write_health().failing);

  sim_->fail_from_step(sim_->steps_taken() + 1);
  feed_chunk(2);
  ASSERT_TRUE(eventually([&] { return engine_->spool_write_health().failing.has_value(); }));
  for (std::int16_t value : {3, 4, 5, 6}) feed_chunk(value);  // 2, 3 and 4 fill the backlog; 5 and 6 overflow it
  EXPECT_EQ(wav_bytes(meta.session_id), 44 + kChunkFrames * 4);
  EXPECT_TRUE(engine_->spool_write_health().failing.has_value()) << "reported while the fault lasts";

  sim_->clear_failures();
  ASSERT_TRUE(eventually([&] { return !engine_->spool_write_health().failing; }));
  ASSERT_TRUE(eventually([&] { return wav_bytes(meta.session_id) == 44 + 6 * kChunkFrames * 4; }));
  EXPECT_TRUE(eventually([&] { return engine_->spool_write_health().gap_ms == 1'000u; }));
  feed_chunk(7);
  const SpoolSessionMeta finalized = stop();
  EXPECT_EQ(finalized.audio_gap_ms, 1'000u);
  EXPECT_EQ(parse_spool_meta(*sim_->content(spool_->meta_path(meta.session_id)))->audio_gap_ms, 1'000u);
  EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 1},
                                                 {kChunkFrames, 2},
                                                 {kChunkFrames, 3},
                                                 {kChunkFrames, 4},
                                                 {2 * kChunkFrames, 0},
                                                 {kChunkFrames, 7}}));
}

// The header patch that follows a chunk fails after the chunk's samples landed: the chunk is in the file once,
// and the recording goes on behind it.
TEST_F(RecordingIntegrityTest, AFailedHeaderPatchAfterTheSamplesLandedLeavesTheChunkInTheFileOnce) {
  const SpoolSessionMeta meta = start();
  for (std::int16_t value : {1, 2, 3, 4}) feed_chunk(value);
  ASSERT_TRUE(eventually([&] { return wav_bytes(meta.session_id) == 44 + 4 * kChunkFrames * 4; }));
  // The 5th chunk passes the bytes between two header patches: its samples are one step, the patch the next.
  static_assert(5 * kChunkFrames * 4 >= SpoolWriter::kPatchEveryBytes &&
                4 * kChunkFrames * 4 < SpoolWriter::kPatchEveryBytes);
  sim_->fail_step(sim_->steps_taken() + 2);
  feed_chunk(5);
  feed_chunk(6);
  const SpoolSessionMeta finalized = stop();
  EXPECT_EQ(finalized.audio_gap_ms, 0u);
  EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 1},
                                                 {kChunkFrames, 2},
                                                 {kChunkFrames, 3},
                                                 {kChunkFrames, 4},
                                                 {kChunkFrames, 5},
                                                 {kChunkFrames, 6}}));
}

// A stop while the disk still refuses writes does not wait for it: the session ends, and what could not be
// written counts as gap.
TEST_F(RecordingIntegrityTest, AStopDuringAFullDiskEndsAndCountsWhatWasNotWritten) {
  const SpoolSessionMeta meta = start();
  sim_->fail_from_step(sim_->steps_taken() + 1);
  feed_chunk(1);
  feed_chunk(2);
  ASSERT_TRUE(eventually([&] { return engine_->spool_write_health().failing.has_value(); }));
  auto stopped = engine_->stop_meeting_recording();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(*stopped) << "the final metadata cannot be written either";
  EXPECT_FALSE(engine_->spool_write_health().failing) << "no session is left to report on";
}

// The capture is lost mid-meeting; the interruption is reported while it lasts. When a block comes again, the
// time without audio is written as silence, and a stop while the capture is still lost fills the time up to it. A
// pause ends the hole (the microphone comes back right at the resume here).
TEST_F(RecordingIntegrityTest, ALostCaptureLeavesItsTimeAsSilence) {
  struct Case {
    const char* name;
    bool comes_back;
  };
  for (const Case& c : {Case{"comes back", true}, Case{"still lost at the stop", false}}) {
    SCOPED_TRACE(c.name);
    backend_->set_devices({i16_device("mic1", "Built-in Microphone")});
    backend_->set_default_device("mic1");
    const SpoolSessionMeta meta = start();
    feed_chunk(7);
    EXPECT_FALSE(engine_->capture_interruption());
    backend_->disconnect("mic1");
    ASSERT_TRUE(engine_->capture_interruption().has_value());
    now_ms_ += 5'000;
    engine_->refresh_on_route_change(std::nullopt, false);  // no microphone: the reopen fails, the loss stands
    EXPECT_TRUE(engine_->capture_interruption().has_value());
    engine_->set_meeting_paused(true);
    EXPECT_FALSE(engine_->capture_interruption()) << "a paused meeting loses nothing";
    engine_->set_meeting_paused(false);
    std::vector<std::int16_t> expected;
    if (c.comes_back) {
      backend_->add_device(i16_device("mic1", "Built-in Microphone"));
      backend_->set_default_device("mic1");
      engine_->refresh_on_route_change(std::nullopt, false);
      EXPECT_FALSE(engine_->capture_interruption());
      now_ms_ += 500;  // the new stream delivers in real time
      feed_chunk(9);
    }
    expected = runs({{kChunkFrames, 7}, {80'000, 0}, {c.comes_back ? kChunkFrames : 0, 9}});
    const SpoolSessionMeta finalized = stop();
    EXPECT_EQ(finalized.audio_gap_ms, 5'000u);
    EXPECT_EQ(left_channel(meta.session_id), expected);
  }
}

// The sound server goes away with both streams and comes back. The reopened microphone delivers its first block
// while the system-audio side is still opening: that block still finds the hole. The hole is silence on both
// channels, counted once, and the system audio that follows stays in step with the microphone. After a loss any
// gap of more than two blocks is a hole; one within two blocks is the streams' hand-over.
TEST_F(RecordingIntegrityTest, AReopenAfterALossFindsTheHoleOnBothChannelsEvenWhileTheSystemSideStillOpens) {
  constexpr std::size_t kBlock = 320;  // 20 ms
  struct Case {
    std::uint64_t outage_ms;
    std::size_t hole_frames;
  };
  fake_native::set_system_audio_available(true);
  for (const Case& c : {Case{3'000, 47'680}, Case{700, 10'880}, Case{30, 0}}) {
    SCOPED_TRACE(c.outage_ms);
    const SpoolSessionMeta meta = start(true);
    fake_native::feed_system_audio(constant(kChunkFrames, 3));
    feed_chunk(7);
    backend_->fail_streams("mic1", "Connection terminated");
    ASSERT_TRUE(engine_->capture_stream_lost());
    now_ms_ += c.outage_ms;
    backend_->set_stream_started_hook([this](const std::string& id) {
      if (id == "mic1") backend_->feed_i16("mic1", constant(kBlock, 9));
    });
    engine_->refresh_on_route_change(std::nullopt, true);
    backend_->set_stream_started_hook({});
    EXPECT_FALSE(engine_->capture_stream_lost());
    fake_native::feed_system_audio(constant(kBlock, 4));
    now_ms_ += 480;  // the rest in real time
    fake_native::feed_system_audio(constant(kChunkFrames - kBlock, 4));
    backend_->feed_i16("mic1", constant(kChunkFrames - kBlock, 9));
    const SpoolSessionMeta finalized = stop();
    EXPECT_EQ(finalized.audio_gap_ms, c.hole_frames / 16);
    EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 7}, {c.hole_frames, 0}, {kChunkFrames, 9}}));
    EXPECT_EQ(right_channel(meta.session_id), runs({{kChunkFrames, 3}, {c.hole_frames, 0}, {kChunkFrames, 4}}));
  }
}

// The microphone stalls for longer than the backlog holds while the other side talks: their audio is all kept,
// written as it comes with the microphone's side as silence, the system buffer stays bounded, and the stall is
// counted once when the microphone comes back.
TEST_F(RecordingIntegrityTest, AMicrophoneStalledLongerThanTheBacklogWhileSystemAudioPlaysKeepsTheOtherSide) {
  make_engine(8);  // a 4 s backlog
  fake_native::set_system_audio_available(true);
  const SpoolSessionMeta meta = start(true);
  fake_native::feed_system_audio(constant(kChunkFrames, 3));
  feed_chunk(7);
  std::size_t largest_system_bus = 0;
  for (int block = 0; block < 20; ++block) {  // 10 s of system audio, nothing from the microphone
    now_ms_ += 500;
    fake_native::feed_system_audio(constant(kChunkFrames, 4));
    engine_->shared_state()->spool_writer.wait_until_written();  // the disk keeps up, as it would in 10 s
    if (block == 6) {
      ASSERT_TRUE(engine_->capture_stream_lost()) << "the watchdog marks the quiet microphone";
    }
    std::lock_guard lock(engine_->shared_state()->buffers_mutex);
    largest_system_bus = std::max(largest_system_bus, engine_->shared_state()->buffers.system_bus.size());
  }
  EXPECT_LE(largest_system_bus, 5 * kChunkFrames);
  now_ms_ += 20;
  backend_->feed_i16("mic1", constant(320, 9));
  fake_native::feed_system_audio(constant(320, 5));
  backend_->feed_i16("mic1", constant(kChunkFrames - 320, 9));
  fake_native::feed_system_audio(constant(kChunkFrames - 320, 5));
  const SpoolSessionMeta finalized = stop();
  EXPECT_EQ(finalized.audio_gap_ms, 10'000u);
  EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 7}, {20 * kChunkFrames, 0}, {kChunkFrames, 9}}));
  EXPECT_EQ(right_channel(meta.session_id), runs({{kChunkFrames, 3}, {20 * kChunkFrames, 4}, {kChunkFrames, 5}}));
}

// The program was stopped for 10 s, longer than the sound server's buffer for the microphone holds: when it runs
// again, the microphone's stream hands over the 4 s the server kept, then 6 s of silence in place of what it
// dropped. The silence keeps the time and is counted once. With system audio (a larger buffer, nothing dropped) the
// two sides stay in step in whichever order their catch-up comes in: the system side's rest of its backlog before
// the microphone's silence (the stall rules pad the microphone's side meanwhile), or after it and after the
// microphone's first new audio (a busy program), which then waits, also through a moment's delay. The capture
// watch, stopped with the program,
// takes none of it for a quiet microphone: no hole goes in and nothing is reopened.
TEST_F(RecordingIntegrityTest, AStoppedProgramKeepsWhatTheSoundServerHeldAndCountsOnlyWhatItDropped) {
  constexpr std::size_t kKept = 8 * kChunkFrames;      // 4 s
  constexpr std::size_t kDropped = 12 * kChunkFrames;  // 6 s
  make_engine(8, std::chrono::milliseconds(5));        // a 4 s backlog: the stall rules drain 2.5 s at once
  const auto watched_now = [this] { return engine_->shared_state()->mic_watch.watched_ms.load() == now_ms_.load(); };
  // Chunk by chunk, as the streams hand them over; the disk keeps up.
  const auto written = [this] { engine_->shared_state()->spool_writer.wait_until_written(); };
  const auto system_chunks = [&](std::size_t frames, std::int16_t value) {
    for (std::size_t at = 0; at < frames; at += kChunkFrames) {
      fake_native::feed_system_audio(constant(kChunkFrames, value));
      written();
    }
  };
  enum class Order { kMicrophoneOnly, kSystemRestFirst, kMicrophoneSilenceFirst };
  for (const Order order : {Order::kMicrophoneOnly, Order::kSystemRestFirst, Order::kMicrophoneSilenceFirst}) {
    const bool system_audio = order != Order::kMicrophoneOnly;
    SCOPED_TRACE(static_cast<int>(order));
    fake_native::set_system_audio_available(system_audio);
    const SpoolSessionMeta meta = start(system_audio);
    if (system_audio) fake_native::feed_system_audio(constant(kChunkFrames, 3));
    feed_chunk(7);
    ASSERT_TRUE(eventually(watched_now));
    now_ms_ += 10'000;
    EXPECT_FALSE(engine_->capture_stream_lost()) << "a route check that runs first";
    for (std::size_t at = 0; at < kKept; at += kChunkFrames) {  // the backlogs come in together
      if (system_audio) fake_native::feed_system_audio(constant(kChunkFrames, 4));
      feed_chunk(8);
      written();
    }
    if (order == Order::kSystemRestFirst) system_chunks(kDropped, 4);
    if (order == Order::kMicrophoneSilenceFirst) now_ms_ += 300;  // the busy program takes a moment
    for (std::size_t at = 0; at < kDropped; at += kChunkFrames) {
      ASSERT_EQ(backend_->feed_lost_i16("mic1", kChunkFrames), 1u);
      written();
    }
    std::size_t mic_new = 0;  // the microphone's new audio before the system side's rest comes in
    if (order == Order::kMicrophoneSilenceFirst) {
      backend_->feed_i16("mic1", constant(320, 9));
      now_ms_ += 300;  // and another
      backend_->feed_i16("mic1", constant(320, 9));
      mic_new = 640;
      system_chunks(kDropped, 4);
    }
    if (system_audio) fake_native::feed_system_audio(constant(kChunkFrames, 5));
    backend_->feed_i16("mic1", constant(kChunkFrames - mic_new, 9));
    ASSERT_TRUE(eventually(watched_now));
    EXPECT_FALSE(engine_->capture_stream_lost());
    const SpoolSessionMeta finalized = stop();
    EXPECT_EQ(finalized.audio_gap_ms, 6'000u);
    using Runs = std::vector<std::pair<std::size_t, std::int16_t>>;
    EXPECT_EQ(runs_of(left_channel(meta.session_id)),
              (Runs{{kChunkFrames, 7}, {kKept, 8}, {kDropped, 0}, {kChunkFrames, 9}}));
    if (system_audio) {
      EXPECT_EQ(runs_of(right_channel(meta.session_id)),
                (Runs{{kChunkFrames, 3}, {kKept + kDropped, 4}, {kChunkFrames, 5}}));
    }
  }
  EXPECT_EQ(backend_->streams_built(), 3u) << "one microphone stream per recording, none reopened";
}

// A route change reopens a microphone that works: for a moment the old and the new stream both deliver the same
// sound. It is recorded once.
TEST_F(RecordingIntegrityTest, AReopenOfAWorkingMicrophoneRecordsTheOverlapOnce) {
  const SpoolSessionMeta meta = start();
  feed_chunk(7);
  backend_->set_stream_started_hook([this](const std::string& id) {
    if (id == "mic1") {
      EXPECT_EQ(backend_->feed_i16("mic1", constant(320, 5)), 2u) << "old and new stream both play";
    }
  });
  engine_->refresh_on_route_change(std::nullopt, false);
  backend_->set_stream_started_hook({});
  now_ms_ += 480;  // the rest in real time
  backend_->feed_i16("mic1", constant(kChunkFrames - 320, 6));
  const SpoolSessionMeta finalized = stop();
  EXPECT_EQ(finalized.audio_gap_ms, 0u);
  EXPECT_EQ(left_channel(meta.session_id).size(), 2 * kChunkFrames);
  EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 7}, {320, 5}, {kChunkFrames - 320, 6}}));
}

// A pause is no part of the recording's time: a microphone lost during it leaves a hole only for the time it was
// lost while recording (before the pause and after the resume), and one that is quiet through a pause is no loss.
TEST_F(RecordingIntegrityTest, APauseRestartsTheTimelineAndTheStallClock) {
  struct Case {
    const char* name;
    bool lost;
    std::size_t hole_frames;
  };
  for (const Case& c : {Case{"lost during the pause", true, 47'680}, Case{"quiet during the pause", false, 0}}) {
    SCOPED_TRACE(c.name);
    backend_->set_devices({i16_device("mic1", "Built-in Microphone")});
    backend_->set_default_device("mic1");
    const SpoolSessionMeta meta = start();
    feed_chunk(7);
    if (c.lost) backend_->disconnect("mic1");
    now_ms_ += 2'000;  // lost for 2 s before the pause
    engine_->set_meeting_paused(true);
    now_ms_ += 600'000;
    engine_->set_meeting_paused(false);
    EXPECT_EQ(engine_->capture_stream_lost(), c.lost) << "the stall clock starts again at the resume";
    if (c.lost) {
      backend_->add_device(i16_device("mic1", "Built-in Microphone"));
      backend_->set_default_device("mic1");
      engine_->refresh_on_route_change(std::nullopt, false);
    }
    now_ms_ += 1'000;  // back 1 s after the resume with a 20 ms block: 0.98 s more of hole before it
    backend_->feed_i16("mic1", constant(320, 9));
    now_ms_ += 480;  // the rest in real time
    backend_->feed_i16("mic1", constant(kChunkFrames - 320, 9));
    const SpoolSessionMeta finalized = stop();
    EXPECT_EQ(finalized.audio_gap_ms, c.hole_frames / 16);
    EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 7}, {c.hole_frames, 0}, {kChunkFrames, 9}}));
  }
}

// The sound server hangs: the streams stay open and deliver nothing, and no check has run yet when the stop comes.
// The stop finds the stall itself and fills the hang up to the stop.
TEST_F(RecordingIntegrityTest, AStopDuringAHungSoundServerFillsTheHangUpToTheStop) {
  const SpoolSessionMeta meta = start();
  feed_chunk(7);
  now_ms_ += 5'000;
  const SpoolSessionMeta finalized = stop();
  EXPECT_EQ(finalized.audio_gap_ms, 5'000u);
  EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 7}, {80'000, 0}}));
}

// A busy machine hands a stream's audio over late, but the stream kept all of it: no silence goes in.
TEST_F(RecordingIntegrityTest, ALateBlockOfAStreamThatStayedOpenIsNoHole) {
  backend_->set_devices({i16_device("mic1", "Built-in Microphone")});
  backend_->set_default_device("mic1");
  const SpoolSessionMeta meta = start();
  feed_chunk(7);
  now_ms_ += 5'000;
  feed_chunk(9);
  const SpoolSessionMeta finalized = stop();
  EXPECT_EQ(finalized.audio_gap_ms, 0u);
  EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 7}, {kChunkFrames, 9}}));
}

// A microphone opened for the recording takes a moment to deliver its first block: the recording keeps the
// meeting's time with silence however short the moment, but nothing was lost, so nothing is reported. A microphone
// that was already running (its pre-roll begins the recording) keeps its audio, so a first block that comes late (a
// busy machine) adds no silence.
TEST_F(RecordingIntegrityTest, TheMicrophonesStartUpIsSilenceButNoGap) {
  struct Case {
    const char* name;
    std::size_t pre_roll_frames;
    std::uint64_t first_block_after_ms;
    std::size_t silent_frames;
    bool system_audio = false;  // runs from the start, through the microphone's start-up
  };
  for (const Case& c : {Case{"cold, 1.7 s", 0, 1'700, 19'200}, Case{"cold, 0.9 s", 0, 900, 6'400},
                        Case{"cold, within its own length", 0, 400, 0}, Case{"already running, 0.9 s", 320, 900, 0},
                        Case{"cold, 0.9 s, with system audio", 0, 900, 6'400, true}}) {
    SCOPED_TRACE(c.name);
    fake_native::set_system_audio_available(c.system_audio);
    if (c.pre_roll_frames > 0) {
      ASSERT_TRUE(engine_->ensure_streams_started_with_device(false, std::nullopt, false, StreamUser::kDictation));
      backend_->feed_i16("mic1", constant(c.pre_roll_frames, 5));
    }
    auto meta = engine_->start_meeting_recording(*spool_, "T", "P", c.system_audio, std::nullopt);
    ASSERT_TRUE(meta) << meta.error().full_chain();
    now_ms_ += c.first_block_after_ms;
    if (c.system_audio) {  // within the backlog the fixture allows, so none of it becomes counted silence
      ASSERT_EQ(fake_native::feed_system_audio(constant(c.first_block_after_ms * 16, 300)), 1u);
    }
    feed_chunk(7);
    const SpoolSessionMeta finalized = stop();
    EXPECT_EQ(finalized.audio_gap_ms, 0u);
    EXPECT_EQ(left_channel(meta->session_id), runs({{c.pre_roll_frames, 5}, {c.silent_frames, 0}, {kChunkFrames, 7}}));
  }
}

// After a loss, the microphone is reopened and takes a while to deliver its first block (the device starting up).
// The whole time up to that block is silence on the timeline, but only the time until the reopen's open counts as
// audio lost, as a microphone opened when the recording began loses nothing in its start-up. A route change that
// replaces the reopened stream before it delivered leaves the hole all the same.
TEST_F(RecordingIntegrityTest, AReopenedMicrophonesStartUpIsSilenceButOnlyTheOutageIsAGap) {
  constexpr std::size_t kBlock = 320;  // 20 ms
  struct Case {
    const char* name;
    bool replaced_before_it_delivers;
  };
  for (const Case& c : {Case{"the reopen delivers", false}, Case{"a route change replaces the reopen", true}}) {
    SCOPED_TRACE(c.name);
    const SpoolSessionMeta meta = start();
    feed_chunk(7);
    backend_->fail_streams("mic1", "Connection terminated");
    ASSERT_TRUE(engine_->capture_stream_lost());
    now_ms_ += 3'000;
    engine_->refresh_on_route_change(std::nullopt, false);
    ASSERT_FALSE(engine_->capture_stream_lost());
    now_ms_ += 400;
    if (c.replaced_before_it_delivers) engine_->refresh_on_route_change(std::nullopt, false);
    now_ms_ += 400;  // 0.8 s of start-up in all
    backend_->feed_i16("mic1", constant(kBlock, 9));
    now_ms_ += 480;
    backend_->feed_i16("mic1", constant(kChunkFrames - kBlock, 9));
    const SpoolSessionMeta finalized = stop();
    EXPECT_EQ(finalized.audio_gap_ms, 3'000u);
    EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 7}, {60'480, 0}, {kChunkFrames, 9}}));
  }
}

// A microphone stream that replaces the recording's one may hand over a burst at once (audio the source made up in
// advance, or held before the stream ran): the recording's timeline is the wall clock, so what the new stream
// delivers beyond the time since its open (and a small leeway) is dropped, oldest first, and the
// recording keeps the meeting's length. This holds for a stream that replaces a lost capture and for a reopen of a
// working microphone.
TEST_F(RecordingIntegrityTest, AReopenedMicrophoneThatDeliversAheadOfTheWallClockDoesNotLengthenTheRecording) {
  constexpr std::size_t kBlock = 320;                         // 20 ms
  constexpr std::size_t kLeeway = kFreshStreamLeewayMs * 16;  // what a stream may deliver at its open
  struct Case {
    const char* name;
    bool lost;
    std::size_t hole_frames;
  };
  for (const Case& c : {Case{"after a loss of 3 s", true, 47'680}, Case{"a reopen of a working one", false, 0}}) {
    SCOPED_TRACE(c.name);
    const SpoolSessionMeta meta = start();
    feed_chunk(7);
    if (c.lost) {
      backend_->fail_streams("mic1", "Connection terminated");
      ASSERT_TRUE(engine_->capture_stream_lost());
      now_ms_ += 3'000;
    }
    engine_->refresh_on_route_change(std::nullopt, false);
    backend_->feed_i16("mic1", constant(kBlock, 9));
    backend_->feed_i16("mic1", constant(32'000, 8));  // 2 s at the same instant
    for (int block = 0; block < 50; ++block) {        // then 1 s in real time
      now_ms_ += 20;
      backend_->feed_i16("mic1", constant(kBlock, 9));
    }
    const SpoolSessionMeta finalized = stop();
    EXPECT_EQ(finalized.audio_gap_ms, c.hole_frames / 16);
    const auto expected =
        runs({{kChunkFrames, 7}, {c.hole_frames, 0}, {kBlock, 9}, {kLeeway - kBlock, 8}, {50 * kBlock, 9}});
    const auto left = left_channel(meta.session_id);
    EXPECT_EQ(left.size(), expected.size());
    EXPECT_EQ(left, expected);
  }
}

// Chunks wait for a slow disk when the stop comes: the stop waits for them, so every drained sample reaches the
// file, in order, before the final chunk.
TEST_F(RecordingIntegrityTest, TheStopWaitsForTheChunksQueuedBeforeIt) {
  const SpoolSessionMeta meta = start();
  gate_->set_open(false);
  for (std::int16_t value : {1, 2}) feed_chunk(value);  // within the backlog
  backend_->feed_i16("mic1", constant(1'000, 4));       // stays in the bus: the stop's final chunk
  std::optional<SpoolSessionMeta> finalized;
  std::thread stopper([&] { finalized = stop(); });
  ASSERT_TRUE(eventually([&] { return !engine_->flags().meeting_recording.load(); })) << "the stop has begun";
  gate_->set_open(true);
  stopper.join();
  ASSERT_TRUE(finalized);
  EXPECT_EQ(finalized->audio_gap_ms, 0u);
  EXPECT_EQ(left_channel(meta.session_id), runs({{kChunkFrames, 1}, {kChunkFrames, 2}, {1'000, 4}}));
}

// A change that names a session applies to that session only: once it has stopped and another records, the late
// change is dropped and the new session's metadata stays as it was.
TEST_F(RecordingIntegrityTest, AMetadataChangeForAStoppedSessionNeverLandsOnTheNextOne) {
  const SpoolSessionMeta first = start();
  (void)stop();
  const SpoolSessionMeta second = start();
  const std::string second_before = *sim_->content(spool_->meta_path(second.session_id));
  ActiveMeetingMetaChange change;
  change.remote_transcript_id = std::optional<std::string>("tr_first");
  change.live_notes = "first meeting's notes";
  EXPECT_FALSE(engine_->update_active_meeting_meta(first.session_id, change));
  EXPECT_EQ(*sim_->content(spool_->meta_path(second.session_id)), second_before);
  EXPECT_TRUE(engine_->update_active_meeting_meta(second.session_id, change));
  const SpoolSessionMeta finalized = stop();
  EXPECT_EQ(finalized.remote_transcript_id, std::optional<std::string>("tr_first"));
  EXPECT_EQ(parse_spool_meta(*sim_->content(spool_->meta_path(first.session_id)))->remote_transcript_id, std::nullopt);
}

}  // namespace
}  // namespace orvit::integrity_test
