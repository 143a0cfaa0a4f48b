// What survives a power cut or a failing disk, shown through a file system that forgets everything not synced.

#include <gtest/gtest.h>

#include <vector>

#include "audio/spool.hpp"
#include "audio/wav.hpp"
#include "crash_fs/crash_sim_fs.hpp"
#include "tests/support/bytes/little_endian.hpp"

namespace orvit {
namespace {

using testing::u32_at;

using testing::CrashSimFileSystem;

// 0.5 s of stereo audio whose every sample is distinct from its neighbours and from other chunks.
std::vector<std::int16_t> chunk(int index) {
  std::vector<std::int16_t> out(16'000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(((index * 16'000 + static_cast<int>(i)) * 2'654'435'761u) >> 16);
  }
  return out;
}

std::string le_bytes(const std::vector<std::int16_t>& samples) {
  std::string out;
  audio_engine::append_pcm16_le(out, samples);
  return out;
}

constexpr int kChunks = 9;  // 288,000 bytes: one patch after the 5th chunk (160,000 bytes), none after

// Checks that a recovered WAV is a whole-frame prefix of `pcm` under a header that states its length.
void expect_intact_prefix(const std::string& wav, const std::string& pcm) {
  ASSERT_GE(wav.size(), 44u);
  const std::size_t data = wav.size() - 44;
  EXPECT_EQ(data % 4, 0u);
  EXPECT_EQ(u32_at(wav, 40), data);
  EXPECT_EQ(u32_at(wav, 4), data + 36);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  ASSERT_LE(data, pcm.size());
  EXPECT_TRUE(wav.compare(44, data, pcm, 0, data) == 0) << "recovered audio differs from what was appended";
}

TEST(SpoolDurability, PowerCutKeepsEverySyncedFrameOfAnUnfinishedRecording) {
  auto sim = std::make_shared<CrashSimFileSystem>();
  std::string pcm;
  std::string id;
  {
    auto spool = CrashSafeAudioSpool::create("/data", sim).value();
    auto begun = spool.begin_session("Board call", "Zoom Meeting", 16'000, 2).value();
    id = begun.meta.session_id;
    for (int k = 0; k < kChunks; ++k) {
      ASSERT_TRUE(begun.writer.append_pcm16(chunk(k)));
      pcm += le_bytes(chunk(k));
    }
  }
  sim->crash();

  auto reopened = CrashSafeAudioSpool::create("/data", sim).value();
  const auto listed = reopened.recover_and_list_pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].session_id, id);
  EXPECT_EQ(listed[0].title, "Board call");
  EXPECT_EQ(listed[0].status, SpoolStatus::kPendingUpload);
  const std::string wav = *sim->content(reopened.wav_path(id));
  EXPECT_EQ(wav.size(), 44u + 160'000u);  // everything up to the last periodic sync
  expect_intact_prefix(wav, pcm);
  // The recovery itself was made durable.
  sim->crash();
  EXPECT_EQ(reopened.recover_and_list_pending(), listed);
}

TEST(SpoolDurability, ReplacedMetadataSurvivesAPowerCut) {
  auto sim = std::make_shared<CrashSimFileSystem>();
  auto spool = CrashSafeAudioSpool::create("/data", sim).value();
  auto begun = spool.begin_session("Draft title", "Slack", 16'000, 2).value();
  const std::string id = begun.meta.session_id;
  ASSERT_TRUE(begun.writer.append_pcm16(chunk(0)));
  begun.writer.meta().title = "Final title";
  auto finished = std::move(begun.writer).finalize();
  ASSERT_TRUE(finished);
  SpoolSessionMeta retried = *finished;
  retried.retry_count = 2;
  retried.last_error = "Upload failed";
  ASSERT_TRUE(spool.write_meta(retried));
  sim->crash();

  const auto listed = CrashSafeAudioSpool::create("/data", sim).value().recover_and_list_pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], retried);
  expect_intact_prefix(*sim->content(spool.wav_path(id)), le_bytes(chunk(0)));
  EXPECT_EQ(sim->content(spool.wav_path(id))->size(), 44u + 32'000u);
}

TEST(SpoolDurability, ADiscardedSessionStaysGoneAfterAPowerCut) {
  auto sim = std::make_shared<CrashSimFileSystem>();
  auto spool = CrashSafeAudioSpool::create("/data", sim).value();
  auto begun = spool.begin_session("Cancelled", "Zoom Meeting", 16'000, 2).value();
  ASSERT_TRUE(begun.writer.append_pcm16(chunk(0)));
  const std::string id = std::move(begun.writer).finalize().value().session_id;
  ASSERT_TRUE(spool.discard_session(id));
  sim->crash();
  EXPECT_TRUE(spool.recover_and_list_pending().empty());
  EXPECT_FALSE(sim->content(spool.wav_path(id)));
}

// Runs one recording against `sim` whatever fails; returns the PCM bytes the writer accepted.
std::string record_ignoring_failures(const std::shared_ptr<CrashSimFileSystem>& sim, std::string* id_out) {
  auto spool = CrashSafeAudioSpool::create("/data", sim).value();
  auto begun = spool.begin_session("Call", "Zoom Meeting", 16'000, 2);
  if (!begun) return {};
  *id_out = begun->meta.session_id;
  std::string accepted;
  for (int k = 0; k < kChunks; ++k) {
    const std::uint64_t before = begun->writer.bytes_appended();
    (void)begun->writer.append_pcm16(chunk(k));
    if (begun->writer.bytes_appended() > before) accepted += le_bytes(chunk(k));
  }
  (void)std::move(begun->writer).finalize();
  return accepted;
}

TEST(SpoolDurability, DiskFailingAtAnyStepThenPowerCutNeverYieldsCorruptAudio) {
  std::uint64_t total_steps = 0;
  {
    auto sim = std::make_shared<CrashSimFileSystem>();
    std::string id;
    record_ignoring_failures(sim, &id);
    total_steps = sim->steps_taken();
  }
  for (std::uint64_t step = 1; step <= total_steps + 1; ++step) {
    SCOPED_TRACE("disk fails from step " + std::to_string(step));
    auto sim = std::make_shared<CrashSimFileSystem>();
    sim->fail_from_step(step);
    std::string id;
    const std::string accepted = record_ignoring_failures(sim, &id);
    sim->crash();
    sim->clear_failures();

    auto spool = CrashSafeAudioSpool::create("/data", sim).value();
    const auto listed = spool.recover_and_list_pending();
    ASSERT_LE(listed.size(), 1u);
    const auto wav = id.empty() ? std::nullopt : sim->content(spool.wav_path(id));
    const auto meta = id.empty() ? std::nullopt : sim->content(spool.meta_path(id));
    const bool recoverable = wav && wav->size() > 44 && meta && parse_spool_meta(*meta);
    // Whatever reached the disk with readable metadata is listed; nothing else is.
    EXPECT_EQ(listed.size(), recoverable ? 1u : 0u);
    if (!listed.empty()) {
      EXPECT_EQ(listed[0].session_id, id);
      expect_intact_prefix(*sim->content(spool.wav_path(id)), accepted);
    }
    if (step > total_steps) {
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(sim->content(spool.wav_path(id))->size(), 44 + accepted.size());
      EXPECT_EQ(accepted.size(), kChunks * 32'000u);
    }
  }
}

TEST(SpoolDurability, AFailedOrShortAppendNeverShiftsLaterFrames) {
  std::uint64_t appends_start = 0;
  std::uint64_t appends_end = 0;
  {
    auto sim = std::make_shared<CrashSimFileSystem>();
    auto spool = CrashSafeAudioSpool::create("/data", sim).value();
    auto begun = spool.begin_session("Call", "Zoom Meeting", 16'000, 2).value();
    appends_start = sim->steps_taken() + 1;
    for (int k = 0; k < kChunks; ++k) ASSERT_TRUE(begun.writer.append_pcm16(chunk(k)));
    appends_end = sim->steps_taken();
  }
  struct Variant {
    const char* name;
    std::size_t short_bytes;  // 0: the write fails outright
    int failing_steps;        // consecutive failing steps from the first
  };
  const std::vector<Variant> variants = {
      {"write fails", 0, 1},
      {"short write, then the rest fails", 3, 1},
      {"short write, rest fails, cut-back fails", 3, 2},
      {"write fails, cut-back fails", 0, 2},
  };
  for (const auto& v : variants) {
    for (std::uint64_t step = appends_start; step <= appends_end; ++step) {
      SCOPED_TRACE(std::string(v.name) + " at step " + std::to_string(step));
      auto sim = std::make_shared<CrashSimFileSystem>();
      std::uint64_t first_fail = step;
      if (v.short_bytes > 0) {
        sim->short_write_at_step(step, v.short_bytes);
        first_fail = step + 1;
      }
      for (int i = 0; i < v.failing_steps; ++i) sim->fail_step(first_fail + i);
      std::string id;
      const std::string accepted = record_ignoring_failures(sim, &id);
      ASSERT_FALSE(id.empty());
      const std::string wav = *sim->content(CrashSafeAudioSpool::create("/data", sim)->wav_path(id));
      EXPECT_EQ(wav.size(), 44 + accepted.size());
      expect_intact_prefix(wav, accepted);
    }
  }
}

}  // namespace
}  // namespace orvit
