#include "audio/spool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/wav.hpp"
#include "common/files.hpp"
#include "common/uuid.hpp"
#include "crash_fs/hooked_fs.hpp"
#include "tests/support/bytes/little_endian.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit {
namespace {

using testing::u32_at;

namespace fs = std::filesystem;
using audio_engine::encode_pcm16_wav;

std::string stereo_block(std::size_t frames, std::int16_t left, std::int16_t right) {
  std::string out;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::int16_t s : {left, right}) {
      out.push_back(static_cast<char>(s & 0xff));
      out.push_back(static_cast<char>((s >> 8) & 0xff));
    }
  }
  return out;
}

// A spool in a fresh directory on the real file system.
class SpoolOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvit-spool-" + uuid::v4_simple());
    spool_.emplace(CrashSafeAudioSpool::create(root_).value());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Puts a session on disk as a crash would leave it: metadata as given, a WAV of `pcm` after a header that
  // says data size 0.
  SpoolSessionMeta put_session(std::string id, std::string created_at, SpoolStatus status, const std::string& pcm) {
    SpoolSessionMeta meta;
    meta.session_id = std::move(id);
    meta.title = "Call " + meta.session_id;
    meta.provider_name = "Zoom Meeting";
    meta.created_at = created_at;
    meta.updated_at = std::move(created_at);
    meta.status = status;
    EXPECT_TRUE(spool_->write_meta(meta));
    std::ofstream(spool_->wav_path(meta.session_id), std::ios::binary) << encode_pcm16_wav({}, 16'000, 2) << pcm;
    return meta;
  }

  static std::string pcm_bytes(std::size_t n, char fill = 0) { return std::string(n, fill); }

  fs::path root_;
  std::optional<CrashSafeAudioSpool> spool_;
};

TEST(SpoolFolder, IsCreatedOwnerOnlyAndItsParentsWithTheDefaultMode) {
  const fs::path root = fs::temp_directory_path() / ("orvit-spool-" + uuid::v4_simple());
  const auto old_mask = ::umask(022);
  ASSERT_TRUE(CrashSafeAudioSpool::create(root / "data").has_value());
  ::umask(old_mask);
  EXPECT_EQ(fs::status(root / "data" / "spool").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root / "data").permissions() & fs::perms::others_read, fs::perms::others_read);
  fs::remove_all(root);
}

TEST_F(SpoolOnDisk, BeginSessionWritesBareHeaderAndRecordingMetadata) {
  auto begun = spool_->begin_session("Standup", "Google Meet", 16'000, 2);
  ASSERT_TRUE(begun) << begun.error().full_chain();
  const auto& meta = begun->meta;
  EXPECT_TRUE(meta.session_id.starts_with("mtg_"));
  EXPECT_EQ(meta.session_id.size(), 16u);
  EXPECT_EQ(meta.session_id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(meta.created_at, meta.updated_at);
  EXPECT_EQ(*files::read_all(spool_->wav_path(meta.session_id)), encode_pcm16_wav({}, 16'000, 2));
  EXPECT_EQ(parse_spool_meta(*files::read_all(spool_->meta_path(meta.session_id))).value(), meta);
  EXPECT_EQ(meta.status, SpoolStatus::kRecording);
  EXPECT_EQ(begun->writer.meta(), meta);
}

TEST_F(SpoolOnDisk, FinalizeMakesThePendingRecordAndAValidHeader) {
  auto begun = spool_->begin_session("Standup", "Google Meet", 16'000, 2).value();
  const std::string id = begun.meta.session_id;
  ASSERT_TRUE(begun.writer.append_pcm16(std::vector<std::int16_t>(1'000, 300)));
  auto final_meta = std::move(begun.writer).finalize();
  ASSERT_TRUE(final_meta) << final_meta.error().full_chain();
  EXPECT_EQ(final_meta->status, SpoolStatus::kPendingUpload);
  EXPECT_EQ(parse_spool_meta(*files::read_all(spool_->meta_path(id))).value(), *final_meta);
  const std::string wav = *files::read_all(spool_->wav_path(id));
  EXPECT_EQ(wav.size(), 2'044u);
  EXPECT_EQ(u32_at(wav, 40), 2'000u);
  // A second pass of recovery changes nothing.
  auto listed = spool_->recover_and_list_pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], *final_meta);
}

TEST_F(SpoolOnDisk, ListingRecoversInterruptedSessionsNewestFirst) {
  put_session("mtg_00000000000a", "2026-12-14T10:00:00+00:00", SpoolStatus::kPendingUpload, pcm_bytes(956));
  put_session("mtg_00000000000b", "2026-12-15T10:00:00+00:00", SpoolStatus::kRecording, pcm_bytes(1'000));
  put_session("mtg_00000000000c", "2026-12-15T10:00:00.5+00:00", SpoolStatus::kPendingUpload, pcm_bytes(8));
  put_session("mtg_00000000000d", "2026-12-16T10:00:00+00:00", SpoolStatus::kPendingUpload, "");  // no audio
  put_session("mtg_00000000000e", "2026-12-16T11:00:00+00:00", SpoolStatus::kUploaded, pcm_bytes(8));
  std::ofstream(spool_->meta_path("mtg_00000000000f")) << "{\"sessionId\": ";  // damaged
  std::ofstream(spool_->dir() / "notes.txt") << "x";

  const auto listed = spool_->recover_and_list_pending();
  std::vector<std::string> ids;
  for (const auto& m : listed) ids.push_back(m.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"mtg_00000000000c", "mtg_00000000000b", "mtg_00000000000a"}));

  // The interrupted one is pending now, on disk too, with a fresh stamp and a header that matches its length.
  const auto on_disk = parse_spool_meta(*files::read_all(spool_->meta_path("mtg_00000000000b"))).value();
  EXPECT_EQ(on_disk.status, SpoolStatus::kPendingUpload);
  EXPECT_GT(on_disk.updated_at, "2026-12-15T10:00:00+00:00");
  EXPECT_EQ(listed[1], on_disk);
  EXPECT_EQ(u32_at(*files::read_all(spool_->wav_path("mtg_00000000000b")), 40), 1'000u);

  // Skipped sessions stay on disk untouched.
  EXPECT_EQ(fs::file_size(spool_->wav_path("mtg_00000000000d")), 44u);
  EXPECT_TRUE(fs::exists(spool_->meta_path("mtg_00000000000d")));
  EXPECT_TRUE(fs::exists(spool_->meta_path("mtg_00000000000f")));
}

TEST_F(SpoolOnDisk, ListingCleansStoredErrorsForDisplay) {
  auto meta = put_session("mtg_0000000000aa", "2026-12-14T10:00:00+00:00", SpoolStatus::kPendingUpload, pcm_bytes(4));
  meta.last_error = "Upload   failed\n\twith \xe2\x80\x94 dash";
  ASSERT_TRUE(spool_->write_meta(meta));
  const auto listed = spool_->recover_and_list_pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].last_error, "Upload failed with - dash");
  EXPECT_EQ(parse_spool_meta(*files::read_all(spool_->meta_path(meta.session_id)))->last_error, listed[0].last_error);
}

TEST_F(SpoolOnDisk, ALiveSessionIsNeverListedMarkedOrDiscardedFromAnyCopy) {
  auto begun = spool_->begin_session("Live", "Zoom Meeting", 16'000, 2).value();
  const std::string id = begun.meta.session_id;
  ASSERT_TRUE(begun.writer.append_pcm16(std::vector<std::int16_t>(16'000, 9)));
  const CrashSafeAudioSpool other_copy = *spool_;

  EXPECT_TRUE(other_copy.recover_and_list_pending().empty());
  auto marked = other_copy.mark_uploaded(id, "tr_1");
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message(), "Spool session " + id + " is still being recorded");
  EXPECT_FALSE(other_copy.discard_session(id));
  EXPECT_TRUE(fs::exists(other_copy.wav_path(id)));
  EXPECT_EQ(parse_spool_meta(*files::read_all(other_copy.meta_path(id)))->status, SpoolStatus::kRecording);
  // Readers of the growing file still work.
  EXPECT_EQ(other_copy.read_raw_stereo_pcm_slice(id, 0, 8).value().bytes.size(), 8u);
  // The writer keeps working after all of that.
  ASSERT_TRUE(begun.writer.append_pcm16(std::vector<std::int16_t>(4, 1)));

  // Dropping the writer without finalizing, as a crash would, makes it an interrupted session.
  { SpoolWriter gone = std::move(begun.writer); }
  const auto listed = other_copy.recover_and_list_pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].session_id, id);
  EXPECT_EQ(listed[0].status, SpoolStatus::kPendingUpload);
  EXPECT_TRUE(other_copy.discard_session(id));
  EXPECT_FALSE(fs::exists(other_copy.wav_path(id)));
  EXPECT_FALSE(fs::exists(other_copy.meta_path(id)));
  EXPECT_TRUE(other_copy.discard_session(id));  // nothing left: still fine
}

class SpoolIdCollision : public testing_support::TempDirTest {
 protected:
  SpoolIdCollision() : TempDirTest("orvit-collide") {}
};

TEST_F(SpoolIdCollision, ANewSessionNeverReplacesARecordingOfTheSameName) {
  auto hooked = std::make_shared<testing::HookedFileSystem>(spool_io::posix_file_system());
  const std::string earlier = encode_pcm16_wav(std::vector<std::int16_t>(800, 42), 16'000, 2);
  fs::path planted;
  // Just before the new session creates its WAV, a recording of the same name appears: an id collision.
  hooked->before_open = [&](const fs::path& path, spool_io::OpenMode mode) {
    if (path.extension() == ".wav" && mode != spool_io::OpenMode::kRead && planted.empty()) {
      planted = path;
      std::ofstream(path, std::ios::binary) << earlier;
    }
  };
  auto spool = CrashSafeAudioSpool::create(dir_, hooked).value();
  auto begun = spool.begin_session("Second", "Zoom Meeting", 16'000, 2);
  ASSERT_FALSE(planted.empty());
  EXPECT_FALSE(begun);
  EXPECT_EQ(files::read_all(planted).value(), earlier);
  EXPECT_FALSE(fs::exists(fs::path(planted).replace_extension(".meta.json")));
}

TEST(LiveSessionLease, ASecondLeaseOnALiveIdHoldsNothing) {
  auto registry = std::make_shared<LiveSessionRegistry>();
  LiveSessionLease first(registry, "mtg_0123456789ab");
  {
    LiveSessionLease second(registry, "mtg_0123456789ab");
    EXPECT_TRUE(registry->contains("mtg_0123456789ab"));
  }
  // The session is still live: the second lease must not end the first one's registration.
  EXPECT_TRUE(registry->contains("mtg_0123456789ab"));
  first.release();
  EXPECT_FALSE(registry->contains("mtg_0123456789ab"));
}

TEST_F(SpoolOnDisk, MarkUploadedKeepsOnlyTheMetadata) {
  put_session("mtg_0000000000b1", "2026-12-14T10:00:00+00:00", SpoolStatus::kPendingUpload, pcm_bytes(40));
  ASSERT_TRUE(spool_->mark_uploaded("mtg_0000000000b1", "tr_77"));
  EXPECT_FALSE(fs::exists(spool_->wav_path("mtg_0000000000b1")));
  const auto meta = parse_spool_meta(*files::read_all(spool_->meta_path("mtg_0000000000b1"))).value();
  EXPECT_EQ(meta.status, SpoolStatus::kUploaded);
  EXPECT_EQ(meta.remote_transcript_id, "tr_77");
  EXPECT_TRUE(spool_->recover_and_list_pending().empty());

  // Without metadata the WAV is still deleted.
  std::ofstream(spool_->wav_path("mtg_0000000000b2"), std::ios::binary) << encode_pcm16_wav({}, 16'000, 2);
  EXPECT_TRUE(spool_->mark_uploaded("mtg_0000000000b2", "tr_78"));
  EXPECT_FALSE(fs::exists(spool_->wav_path("mtg_0000000000b2")));
}

TEST_F(SpoolOnDisk, SliceReadersTable) {
  std::string pcm;
  for (int i = 0; i < 1'956; ++i) pcm.push_back(static_cast<char>(i));
  put_session("mtg_0000000000c1", "2026-12-14T10:00:00+00:00", SpoolStatus::kPendingUpload, pcm);  // 2,000 bytes
  const std::string file = *files::read_all(spool_->wav_path("mtg_0000000000c1"));
  struct Case {
    std::string name;
    bool raw_pcm;
    std::uint64_t offset, max;
    std::size_t want_bytes, want_from;
    std::uint64_t want_next;
  };
  const std::vector<Case> cases = {
      {"file: at least 1,024", false, 0, 10, 1'024, 0, 1'024},
      {"file: rounded to frames", false, 1'998, 4'096, 0, 0, 1'998},
      {"file: past the end", false, 2'000, 4'096, 0, 0, 2'000},
      {"file: from the middle", false, 100, 1'500, 1'500, 100, 1'600},
      {"pcm: offset and max rounded", true, 6, 1, 4, 48, 8},
      {"pcm: rest of the file", true, 1'000, 100'000, 956, 1'044, 1'956},
      {"pcm: at the end", true, 1'956, 4, 0, 0, 1'956},
  };
  for (const auto& c : cases) {
    auto slice = c.raw_pcm ? spool_->read_raw_stereo_pcm_slice("mtg_0000000000c1", c.offset, c.max)
                           : spool_->read_file_bytes_slice("mtg_0000000000c1", c.offset, c.max);
    ASSERT_TRUE(slice) << c.name;
    EXPECT_EQ(slice->bytes, file.substr(c.want_from, c.want_bytes)) << c.name;
    EXPECT_EQ(slice->next_offset, c.want_next) << c.name;
  }

  std::ofstream(spool_->wav_path("mtg_0000000000c2"), std::ios::binary) << encode_pcm16_wav({}, 16'000, 2);
  EXPECT_TRUE(spool_->read_file_bytes_slice("mtg_0000000000c2", 0, 4'096)->bytes.empty());
  auto missing = spool_->read_file_bytes_slice("mtg_0000000000c9", 0, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Failed opening active spool WAV " + spool_->wav_path("mtg_0000000000c9").string());
}

TEST_F(SpoolOnDisk, WavSliceIsACompleteWavWithItsStartAndSpeech) {
  std::string pcm = pcm_bytes(128'000);
  pcm.replace(64'000 + 6'400 * 3, 6'400, stereo_block(1'600, 66, 0));  // one block with speech, in the second half
  put_session("mtg_0000000000d1", "2026-12-14T10:00:00+00:00", SpoolStatus::kPendingUpload, pcm);
  auto slice = spool_->read_stereo_wav_slice("mtg_0000000000d1", 64'002).value();
  EXPECT_EQ(slice.next_offset, 128'000u);
  EXPECT_DOUBLE_EQ(slice.start_seconds, 1.0);
  EXPECT_TRUE(slice.has_speech);
  std::string expected = encode_pcm16_wav({}, 16'000, 2);
  audio_engine::set_wav_size_fields(expected, 64'000);
  expected += pcm.substr(64'000);
  EXPECT_EQ(slice.wav, expected);

  auto whole = spool_->read_stereo_wav_slice("mtg_0000000000d1", 0).value();
  EXPECT_EQ(whole.wav.size(), 44u + 128'000u);
  EXPECT_TRUE(whole.has_speech);
  auto end = spool_->read_stereo_wav_slice("mtg_0000000000d1", 128'000).value();
  EXPECT_TRUE(end.wav.empty());
  EXPECT_FALSE(end.has_speech);
  EXPECT_DOUBLE_EQ(end.start_seconds, 2.0);
}

TEST(SpeechRule, ThresholdPerChannelAndPerBlock) {
  // 0.002 of full scale is 65.5: 66 is speech, 65 is not, on either channel.
  EXPECT_TRUE(stereo_pcm_has_speech(stereo_block(1'600, 66, 0)));
  EXPECT_TRUE(stereo_pcm_has_speech(stereo_block(1'600, 0, -66)));
  EXPECT_FALSE(stereo_pcm_has_speech(stereo_block(1'600, 65, 65)));
  // Loudness spread over two blocks is judged per block: the second block alone qualifies.
  EXPECT_TRUE(stereo_pcm_has_speech(stereo_block(1'600, 0, 0) + stereo_block(1, 66, 0)));
  // A last block under 4 bytes is ignored.
  EXPECT_FALSE(stereo_pcm_has_speech(stereo_block(1'600, 0, 0) + std::string("\x7f\x7f\x7f", 3)));
  EXPECT_FALSE(stereo_pcm_has_speech(""));
}

TEST_F(SpoolOnDisk, InspectDurationAndSpeechTable) {
  struct Case {
    std::string id;
    std::string pcm;
    bool speech;
    double seconds;
  };
  const std::vector<Case> cases = {
      {"mtg_0000000000e1", pcm_bytes(960'000), true, 15.0},  // long enough to keep unread
      {"mtg_0000000000e2", pcm_bytes(192'000), false, 3.0},
      {"mtg_0000000000e3", pcm_bytes(192'000 - 6'400) + stereo_block(1'600, 0, 66), true, 3.0},
      {"mtg_0000000000e4", "", false, 0.0},
  };
  for (const auto& c : cases) {
    put_session(c.id, "2026-12-14T10:00:00+00:00", SpoolStatus::kPendingUpload, c.pcm);
    const auto answer = spool_->inspect_session_duration_and_speech(c.id);
    EXPECT_EQ(answer.has_speech, c.speech) << c.id;
    EXPECT_DOUBLE_EQ(answer.duration_seconds, c.seconds) << c.id;
    EXPECT_TRUE(answer.length_read) << c.id;
  }
  // A WAV that cannot be opened says so: a caller must not take it for a short silent recording.
  const auto missing = spool_->inspect_session_duration_and_speech("mtg_0000000000e9");
  EXPECT_FALSE(missing.has_speech);
  EXPECT_EQ(missing.duration_seconds, 0.0);
  EXPECT_FALSE(missing.length_read);
}

// Names of the spool directory's entries, sorted.
std::vector<std::string> spool_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Leftovers that no session owns go once they are an hour old (a younger one may belong to a step still under way);
// uploaded records, recordings with audio and the live session stay.
TEST_F(SpoolOnDisk, ListingRemovesLeftoversOnceTheyAreAnHourOld) {
  const std::string stamp = "2026-12-14T10:00:00+00:00";
  put_session("mtg_0000000000c1", stamp, SpoolStatus::kRecording, "");    // a start that never recorded
  std::ofstream(spool_->wav_path("mtg_0000000000c2"), std::ios::binary);  // an empty WAV of a start that failed
  put_session("mtg_0000000000c3", stamp, SpoolStatus::kPendingUpload, pcm_bytes(64));
  fs::remove(spool_->wav_path("mtg_0000000000c3"));  // metadata whose recording is gone
  std::ofstream(spool_->dir() / "mtg_0000000000c4.5f0c2a7e-3b1d-4c8e-9a6f-1d2e3f4a5b6c.tmp") << "{";
  put_session("mtg_0000000000c5", stamp, SpoolStatus::kUploaded, "");
  fs::remove(spool_->wav_path("mtg_0000000000c5"));  // uploaded: the metadata alone, kept for its transcript id
  std::ofstream(spool_->wav_path("mtg_0000000000c6"), std::ios::binary)
      << encode_pcm16_wav({}, 16'000, 2) << pcm_bytes(64);  // audio, no metadata
  put_session("mtg_0000000000c7", stamp, SpoolStatus::kPendingUpload, pcm_bytes(64));
  auto live = spool_->begin_session("Live", "Zoom Meeting", 16'000, 2).value();  // 44 bytes so far
  const std::string live_id = live.meta.session_id;
  const auto everything = spool_entries(spool_->dir());

  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "two hours old" : "fresh");
    if (old) {
      for (const auto& name : everything) {
        fs::last_write_time(spool_->dir() / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
      }
    }
    const auto listed = spool_->recover_and_list_pending();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].session_id, "mtg_0000000000c7");
    auto expected = everything;
    if (old) {
      std::erase_if(expected, [](const std::string& name) {
        return name.starts_with("mtg_0000000000c1") || name.starts_with("mtg_0000000000c2") ||
               name.starts_with("mtg_0000000000c3") || name.starts_with("mtg_0000000000c4");
      });
    }
    EXPECT_EQ(spool_entries(spool_->dir()), expected);
  }
  EXPECT_TRUE(fs::exists(spool_->wav_path(live_id)));
}

// A disk on which nothing new can be created (as when it is full); renames and removals still work.
class FullDisk final : public spool_io::SpoolFileSystem {
 public:
  bool full = false;
  Result<std::unique_ptr<spool_io::SpoolFile>> open(const fs::path& path, spool_io::OpenMode mode) override {
    if (full && mode == spool_io::OpenMode::kCreateExclusive) return fail(errno_error("Failed creating", ENOSPC));
    return inner_->open(path, mode);
  }
  Status rename(const fs::path& from, const fs::path& to) override { return inner_->rename(from, to); }
  Status remove(const fs::path& path) override { return inner_->remove(path); }
  Status sync_dir(const fs::path& dir) override { return inner_->sync_dir(dir); }
  Result<std::vector<std::string>> list_dir(const fs::path& dir) override { return inner_->list_dir(dir); }
  Status create_dirs(const fs::path& dir) override { return inner_->create_dirs(dir); }

 private:
  std::shared_ptr<spool_io::SpoolFileSystem> inner_ = spool_io::posix_file_system();
};

// An uploaded session whose mark cannot be written is never listed (nor uploaded) again, also after a restart, and
// the listing completes the mark once the disk takes writes again.
TEST_F(SpoolOnDisk, AFailedMarkSurvivesARestartAndTheListingCompletesIt) {
  auto disk = std::make_shared<FullDisk>();
  auto spool = CrashSafeAudioSpool::create(root_, disk).value();
  auto meta = put_session("mtg_0000000000d1", "2026-12-14T10:00:00+00:00", SpoolStatus::kPendingUpload, pcm_bytes(64));
  meta.remote_transcript_id = "tr_live";
  ASSERT_TRUE(spool.write_meta(meta));
  disk->full = true;
  EXPECT_FALSE(spool.mark_uploaded(meta.session_id, "tr_1"));
  EXPECT_TRUE(spool.recover_and_list_pending().empty());
  EXPECT_EQ(spool_entries(root_ / "spool"),
            (std::vector<std::string>{"mtg_0000000000d1.meta.json", "mtg_0000000000d1.uploaded.wav"}));

  // The next start: a spool of its own, and the disk has room again.
  disk->full = false;
  auto restarted = CrashSafeAudioSpool::create(root_, disk).value();
  EXPECT_TRUE(restarted.recover_and_list_pending().empty());
  EXPECT_EQ(spool_entries(root_ / "spool"), std::vector<std::string>{"mtg_0000000000d1.meta.json"});
  const auto marked = parse_spool_meta(*files::read_all(restarted.meta_path(meta.session_id))).value();
  EXPECT_EQ(marked.status, SpoolStatus::kUploaded);
  EXPECT_EQ(marked.remote_transcript_id, "tr_live");
}

// A listing that completed a mark was cut off after the record said "uploaded" and before the renamed recording
// went (a crash, a failed removal): the next listing still removes it.
TEST_F(SpoolOnDisk, AnUploadedRecordsRenamedRecordingIsRemovedByTheNextListing) {
  auto meta = put_session("mtg_0000000000d2", "2026-12-14T10:00:00+00:00", SpoolStatus::kUploaded, pcm_bytes(64));
  meta.remote_transcript_id = "tr_2";
  ASSERT_TRUE(spool_->write_meta(meta));
  fs::rename(spool_->wav_path(meta.session_id), spool_->uploaded_wav_path(meta.session_id));
  EXPECT_TRUE(spool_->recover_and_list_pending().empty());
  EXPECT_EQ(spool_entries(root_ / "spool"), std::vector<std::string>{"mtg_0000000000d2.meta.json"});
  const auto kept = parse_spool_meta(*files::read_all(spool_->meta_path(meta.session_id))).value();
  EXPECT_EQ(kept.status, SpoolStatus::kUploaded);
  EXPECT_EQ(kept.remote_transcript_id, "tr_2");
}

}  // namespace
}  // namespace orvit
