#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/spool.hpp"
#include "audio/wav.hpp"
#include "common/files.hpp"
#include "crash_fs/crash_sim_fs.hpp"
#include "tests/support/bytes/little_endian.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit {
namespace {

using testing::u16_at;
using testing::u32_at;

namespace fs = std::filesystem;
using audio_engine::encode_pcm16_wav;
using audio_engine::repair_wav_riff_header_in_place;

TEST(EncodePcm16Wav, BareSpoolHeaderIsTheExact44Bytes) {
  const std::string wav = encode_pcm16_wav({}, 16'000, 2);
  const std::string expected(
      "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x80\x3e\x00\x00\x00\xfa\x00\x00\x04\x00\x10\x00"
      "data\x00\x00\x00\x00",
      44);
  EXPECT_EQ(wav, expected);
}

TEST(EncodePcm16Wav, ChannelsZeroIsMonoAndSamplesAreLittleEndian) {
  const std::vector<std::int16_t> samples{1, -2, 0x1234};
  const std::string wav = encode_pcm16_wav(samples, 44'100, 0);
  ASSERT_EQ(wav.size(), 50u);
  EXPECT_EQ(u16_at(wav, 22), 1);
  EXPECT_EQ(u32_at(wav, 28), 88'200u);
  EXPECT_EQ(u16_at(wav, 32), 2);
  EXPECT_EQ(u32_at(wav, 40), 6u);
  EXPECT_EQ(u32_at(wav, 4), 42u);
  EXPECT_EQ(wav.substr(44), std::string("\x01\x00\xfe\xff\x34\x12", 6));
}

TEST(EncodePcm16Wav, RatesThatOverflowSaturate) {
  const std::string wav = encode_pcm16_wav({}, 4'000'000'000u, 65'535);
  EXPECT_EQ(u32_at(wav, 28), 4'294'967'295u);
  EXPECT_EQ(u16_at(wav, 32), 65'535);
}

class RepairHeader : public testing_support::TempDirTest {
 protected:
  RepairHeader() : TempDirTest("orvit-wav") {}
  fs::path write(const std::string& bytes) {
    const fs::path p = dir_ / "x.wav";
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

TEST_F(RepairHeader, FixesOnlyTheTwoSizeFieldsFromTheFileLength) {
  std::string bytes = encode_pcm16_wav({}, 16'000, 2);
  for (int i = 0; i < 1'000; ++i) bytes.push_back(static_cast<char>(i * 7));
  const fs::path p = write(bytes);
  auto length = repair_wav_riff_header_in_place(p);
  ASSERT_TRUE(length) << length.error().full_chain();
  EXPECT_EQ(*length, 1'044u);
  const std::string after = *files::read_all(p);
  EXPECT_EQ(u32_at(after, 40), 1'000u);
  EXPECT_EQ(u32_at(after, 4), 1'036u);
  std::string expected = bytes;
  expected.replace(4, 4, after.substr(4, 4));
  expected.replace(40, 4, after.substr(40, 4));
  EXPECT_EQ(after, expected);
}

TEST_F(RepairHeader, LeavesACorrectBareHeaderAloneAndRefusesShortFiles) {
  const std::string bare = encode_pcm16_wav({}, 16'000, 2);
  const fs::path p = write(bare);
  EXPECT_EQ(repair_wav_riff_header_in_place(p).value_or(0), 44u);
  EXPECT_EQ(*files::read_all(p), bare);

  write(bare.substr(0, 43));
  auto short_file = repair_wav_riff_header_in_place(p);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().message(), "WAV file shorter than 44-byte RIFF header");

  auto missing = repair_wav_riff_header_in_place(dir_ / "none.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed opening WAV spool " + (dir_ / "none.wav").string());
}

TEST(SpoolWriterPatch, HeaderIsPatchedOnceEvery131072AppendedBytes) {
  auto sim = std::make_shared<testing::CrashSimFileSystem>();
  auto spool = CrashSafeAudioSpool::create("/data", sim).value();
  auto begun = spool.begin_session("t", "p", 16'000, 2).value();
  const fs::path wav = spool.wav_path(begun.meta.session_id);
  auto data_size = [&] { return u32_at(*sim->content(wav), 40); };

  const std::vector<std::int16_t> just_under(32'767 * 2, 5);
  ASSERT_TRUE(begun.writer.append_pcm16(just_under));
  EXPECT_EQ(data_size(), 0u);
  ASSERT_TRUE(begun.writer.append_pcm16(std::vector<std::int16_t>{6, 7}));
  EXPECT_EQ(data_size(), 131'072u);
  EXPECT_EQ(u32_at(*sim->content(wav), 4), 131'108u);

  const std::uint64_t before = sim->steps_taken();
  ASSERT_TRUE(begun.writer.append_pcm16(std::vector<std::int16_t>(65'535 * 2, 1)));
  EXPECT_EQ(data_size(), 131'072u + 262'140u);
  // One data write, then one patch: two field writes and one data sync.
  EXPECT_EQ(sim->steps_taken() - before, 4u);
  ASSERT_TRUE(begun.writer.append_pcm16({}));
  EXPECT_EQ(sim->steps_taken() - before, 4u);
}

// The exact file text of a record, with every optional value absent.
constexpr std::string_view kMetaText = R"({
  "sessionId": "mtg_0123456789ab",
  "title": "Weekly sync \u00e9",
  "providerName": "Zoom Meeting",
  "createdAt": "2026-12-16T09:48:04.120+00:00",
  "updatedAt": "2026-12-16T09:48:04+00:00",
  "sampleRateHz": 16000,
  "channels": 2,
  "status": "recording",
  "retryCount": 0,
  "lastError": null,
  "remoteTranscriptId": null,
  "liveNotes": "",
  "stagedUploadId": null,
  "stagedByteCursor": 0,
  "stagedChunkIndex": 0,
  "audioGapMs": 0
})";

TEST(SpoolMetaFile, WritesTheExactTextAndReadsBackEveryValue) {
  auto meta = parse_spool_meta(kMetaText);
  ASSERT_TRUE(meta) << meta.error().full_chain();
  EXPECT_EQ(meta->title, "Weekly sync \xc3\xa9");
  std::string expected(kMetaText);
  expected.replace(expected.find("\\u00e9"), 6, "\xc3\xa9");
  EXPECT_EQ(spool_meta_file_text(*meta), expected);

  SpoolSessionMeta full = *meta;
  full.status = SpoolStatus::kPendingUpload;
  full.retry_count = 4'294'967'295u;
  full.last_error = "Upload failed";
  full.remote_transcript_id = "tr_1";
  full.live_notes = "notes\nline";
  full.staged_upload_id = "up_9";
  full.staged_byte_cursor = 18'446'744'073'709'551'615ull;
  full.staged_chunk_index = 3;
  full.audio_gap_ms = 1'500;
  auto back = parse_spool_meta(spool_meta_file_text(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  // generic: keys sorted
  EXPECT_EQ(spool_meta_to_json(full).dump().find("\"audioGapMs\":1500,\"channels\":2,\"createdAt\""), 1u);
}

std::string with(std::string_view key, std::string_view value) {
  std::string text(kMetaText);
  const std::size_t at = text.find("\"" + std::string(key) + "\": ");
  const std::size_t start = at + key.size() + 4;
  const std::size_t end = text.find_first_of(",\n", start);
  text.replace(start, end - start, value);
  return text;
}

std::string without(std::string_view key, std::string text = std::string(kMetaText)) {
  const std::size_t at = text.find("  \"" + std::string(key) + "\"");
  text.erase(at, text.find('\n', at) + 1 - at);
  if (key == "audioGapMs") text.erase(text.rfind(','), 1);  // the key before it is now the last
  return text;
}

TEST(SpoolMetaFile, StrictReadingTable) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"unknown key ignored", with("liveNotes", "\"\", \"extra\": [1]"), true},
      {"no retryCount", without("retryCount"), false},
      {"no sessionId", without("sessionId"), false},
      {"no status", without("status"), false},
      {"duplicate key", with("liveNotes", "\"\", \"title\": \"again\""), false},
      {"unknown status", with("status", "\"done\""), false},
      {"channels over 16 bits", with("channels", "65536"), false},
      {"channels 16 bits", with("channels", "65535"), true},
      {"rate over 32 bits", with("sampleRateHz", "4294967296"), false},
      {"retryCount negative", with("retryCount", "-1"), false},
      {"retryCount fraction", with("retryCount", "1.5"), false},
      {"title null", with("title", "null"), false},
      {"liveNotes null", with("liveNotes", "null"), false},
      {"lastError number", with("lastError", "7"), false},
      {"cursor string", with("stagedByteCursor", "\"1\""), false},
      {"not an object", "[]", false},
      {"truncated", std::string(kMetaText.substr(0, 40)), false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    auto meta = parse_spool_meta(c.text);
    EXPECT_EQ(meta.has_value(), c.ok) << c.name;
  }
}

// A transcript id that would name another path at the service reads as absent; a plain one is kept.
TEST(SpoolMetaFile, ARemoteTranscriptIdThatIsNoPathIdReadsAsAbsent) {
  SpoolSessionMeta meta = parse_spool_meta(kMetaText).value();
  for (const std::string id : {".", "..", "a/b", "a\\b", "a\nb", ""}) {
    meta.remote_transcript_id = id;
    EXPECT_EQ(parse_spool_meta(spool_meta_file_text(meta)).value().remote_transcript_id, std::nullopt) << id;
  }
  meta.remote_transcript_id = "tr_1.x";
  EXPECT_EQ(parse_spool_meta(spool_meta_file_text(meta)).value().remote_transcript_id, "tr_1.x");
}

TEST(SpoolMetaFile, AnAbsentOptionalKeyReadsAsItsDefaultAndNothingElseChanges) {
  // Every optional value is set, so a key read from the wrong place or left at a stale value shows.
  SpoolSessionMeta full = parse_spool_meta(kMetaText).value();
  full.last_error = "Upload failed";
  full.remote_transcript_id = "tr_1";
  full.live_notes = "notes";
  full.staged_upload_id = "up_9";
  full.staged_byte_cursor = 640'044;
  full.staged_chunk_index = 3;
  full.audio_gap_ms = 2'000;
  const std::string text = spool_meta_file_text(full);
  struct Case {
    std::string key;
    void (*reset)(SpoolSessionMeta&);
  };
  const std::vector<Case> cases = {
      {"lastError", [](SpoolSessionMeta& m) { m.last_error.reset(); }},
      {"remoteTranscriptId", [](SpoolSessionMeta& m) { m.remote_transcript_id.reset(); }},
      {"liveNotes", [](SpoolSessionMeta& m) { m.live_notes.clear(); }},
      {"stagedUploadId", [](SpoolSessionMeta& m) { m.staged_upload_id.reset(); }},
      {"stagedByteCursor", [](SpoolSessionMeta& m) { m.staged_byte_cursor = 0; }},
      {"stagedChunkIndex", [](SpoolSessionMeta& m) { m.staged_chunk_index = 0; }},
      {"audioGapMs", [](SpoolSessionMeta& m) { m.audio_gap_ms = 0; }},  // written by newer versions only
  };
  for (const auto& c : cases) {
    SpoolSessionMeta expected = full;
    c.reset(expected);
    auto meta = parse_spool_meta(without(c.key, text));
    ASSERT_TRUE(meta) << c.key << ": " << meta.error().full_chain();
    EXPECT_EQ(*meta, expected) << c.key;
  }
}

}  // namespace
}  // namespace orvit
