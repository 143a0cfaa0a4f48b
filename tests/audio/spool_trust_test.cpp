// The spool trusts nothing it finds on disk or is handed as an id: records that name files outside their own
// pair, special files and links are skipped untouched, ids of any other form are refused, and nothing blocks.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <vector>

#include "audio/spool.hpp"
#include "audio/wav.hpp"
#include "common/files.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;
using audio_engine::encode_pcm16_wav;

// A WAV whose header says data size 0 over 1,000 bytes of audio: any header repair would rewrite it.
std::string stale_wav() { return encode_pcm16_wav({}, 16'000, 2) + std::string(1'000, '\x11'); }

SpoolSessionMeta record(std::string id) {
  SpoolSessionMeta meta;
  meta.session_id = std::move(id);
  meta.title = "Call";
  meta.provider_name = "Zoom Meeting";
  meta.created_at = "2026-12-14T10:00:00+00:00";
  meta.updated_at = meta.created_at;
  meta.status = SpoolStatus::kRecording;
  return meta;
}

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every entry under `root` (links and special files by kind, never followed) with the bytes of regular files.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto status = entry.symlink_status();
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_fifo(status)) {
      what = "fifo";
    } else if (fs::is_regular_file(status)) {
      what = files::read_all(entry.path()).value_or("<unreadable>");
    } else {
      what = "other";
    }
    out[entry.path().string()] = std::move(what);
  }
  return out;
}

// A data directory whose spool holds one good pending session and a crafted record of every kind, and files
// outside the spool that the crafted records point at.
class CraftedSpool : public testing_support::TempDirTest {
 protected:
  CraftedSpool() : TempDirTest("orvit-trust") {}

  void SetUp() override {
    TempDirTest::SetUp();
    const fs::path spool = dir_ / "spool";
    fs::create_directories(spool);
    auto meta_at = [&](const std::string& stem, SpoolSessionMeta meta) {
      put(spool / (stem + ".meta.json"), spool_meta_file_text(meta));
    };
    // The one good session, already recovered: the listing has nothing to change on disk.
    auto good = record(kGood);
    good.status = SpoolStatus::kPendingUpload;
    meta_at(kGood, good);
    std::string good_wav = stale_wav();
    audio_engine::set_wav_size_fields(good_wav, 1'000);
    put(spool / (std::string(kGood) + ".wav"), good_wav);

    // Ids that leave the spool: relative and absolute.
    put(dir_ / "victim.wav", stale_wav());
    meta_at("mtg_000000000001", record("../victim"));
    put(dir_ / "abs-victim.wav", stale_wav());
    meta_at("mtg_000000000002", record((dir_ / "abs-victim").string()));
    // A record naming another session of the spool, and a file stem that is no session id.
    meta_at("mtg_000000000003", record("mtg_000000000004"));
    put(spool / "mtg_000000000004.wav", stale_wav());
    meta_at("notes", record("notes"));
    put(spool / "notes.wav", stale_wav());
    // Special files where the spool expects metadata or a recording.
    ASSERT_EQ(::mkfifo((spool / "mtg_000000000005.meta.json").c_str(), 0600), 0);
    meta_at("mtg_000000000006", record("mtg_000000000006"));
    ASSERT_EQ(::mkfifo((spool / "mtg_000000000006.wav").c_str(), 0600), 0);
    fifos_ = {spool / "mtg_000000000005.meta.json", spool / "mtg_000000000006.wav"};
    // Links to files outside the spool, as a recording and as metadata.
    meta_at("mtg_000000000007", record("mtg_000000000007"));
    put(dir_ / "linked.wav", stale_wav());
    fs::create_symlink(dir_ / "linked.wav", spool / "mtg_000000000007.wav");
    put(dir_ / "linked.meta.json", spool_meta_file_text(record("mtg_000000000008")));
    fs::create_symlink(dir_ / "linked.meta.json", spool / "mtg_000000000008.meta.json");
    put(spool / "mtg_000000000008.wav", stale_wav());

    // A pending recording planted by another user (giving files away needs root).
    if (::geteuid() == 0) {
      auto planted = record(kTheirs);
      planted.status = SpoolStatus::kPendingUpload;
      meta_at(kTheirs, planted);
      put(spool / (std::string(kTheirs) + ".wav"), stale_wav());
      for (const char* suffix : {".meta.json", ".wav"}) {
        ASSERT_EQ(::chown((spool / (std::string(kTheirs) + suffix)).c_str(), kOtherUid, kOtherUid), 0);
      }
    }

    spool_.emplace(CrashSafeAudioSpool::create(dir_).value());
  }

  // Runs `work` on another thread and waits for it. Should it block on one of the FIFOs (opening one for
  // reading waits for a writer), the FIFOs are opened for writing to set it free, and the test fails.
  template <class F>
  auto without_blocking(F work) {
    auto done = std::async(std::launch::async, std::move(work));
    bool blocked = false;
    while (!testing_support::eventually(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
      blocked = true;
      for (const auto& fifo : fifos_) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
    EXPECT_FALSE(blocked) << "the spool blocked on a FIFO";
    return done.get();
  }

  static constexpr const char* kGood = "mtg_0000000000aa";
  static constexpr const char* kTheirs = "mtg_000000000009";
  static constexpr uid_t kOtherUid = 12345;
  std::vector<fs::path> fifos_;
  std::optional<CrashSafeAudioSpool> spool_;
};

TEST_F(CraftedSpool, ListingSkipsEveryCraftedRecordWithoutTouchingAnyFile) {
  const auto before = snapshot(dir_);
  const auto listed = without_blocking([this] { return spool_->recover_and_list_pending(); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].session_id, kGood);
  EXPECT_EQ(snapshot(dir_), before);
  // Skipped records stay skipped at every later listing.
  EXPECT_EQ(without_blocking([this] { return spool_->recover_and_list_pending(); }), listed);
  EXPECT_EQ(snapshot(dir_), before);
}

TEST_F(CraftedSpool, EveryEntryPointRefusesIdsOfAnyOtherForm) {
  const auto before = snapshot(dir_);
  const std::vector<std::string> bad_ids = {
      "../victim",
      (dir_ / "abs-victim").string(),
      "",
      "mtg_0000000000a",    // 11 digits
      "mtg_0000000000aaa",  // 13 digits
      "mtg_0000000000AA",   // upper case
      "mtg_00000000000g",   // not hex
      "MTG_0000000000aa",   // prefix
      "mtg_0000000000a/",   // a separator
      std::string("mtg_0000000000a\0", 16),
  };
  for (const auto& id : bad_ids) {
    SCOPED_TRACE("id \"" + id + "\"");
    auto marked = spool_->mark_uploaded(id, "tr_1");
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().message(), "Invalid spool session id");
    EXPECT_FALSE(spool_->discard_session(id));
    EXPECT_FALSE(spool_->read_file_bytes_slice(id, 0, 4'096));
    EXPECT_FALSE(spool_->read_raw_stereo_pcm_slice(id, 0, 4'096));
    EXPECT_FALSE(spool_->read_stereo_wav_slice(id, 0));
    const auto inspected = spool_->inspect_session_duration_and_speech(id);
    EXPECT_FALSE(inspected.has_speech);
    EXPECT_EQ(inspected.duration_seconds, 0.0);
    EXPECT_FALSE(spool_->write_meta(record(id)));
    EXPECT_FALSE(is_spool_session_id(id));
  }
  EXPECT_EQ(snapshot(dir_), before);
  EXPECT_TRUE(is_spool_session_id(kGood));
  EXPECT_TRUE(is_spool_session_id("mtg_0123456789ab"));
}

TEST_F(CraftedSpool, ReadersNeitherBlockOnAFifoNorFollowALink) {
  const auto before = snapshot(dir_);
  std::vector<const char*> ids = {"mtg_000000000006", "mtg_000000000007"};
  if (::geteuid() == 0) ids.push_back(kTheirs);  // another user's recording is not read either
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    const std::string path = spool_->wav_path(id).string();
    auto file_slice = without_blocking([&] { return spool_->read_file_bytes_slice(id, 0, 4'096); });
    ASSERT_FALSE(file_slice);
    EXPECT_EQ(file_slice.error().message(), "Failed opening active spool WAV " + path);
    EXPECT_FALSE(without_blocking([&] { return spool_->read_raw_stereo_pcm_slice(id, 0, 4'096); }));
    EXPECT_FALSE(without_blocking([&] { return spool_->read_stereo_wav_slice(id, 0); }));
    EXPECT_EQ(without_blocking([&] { return spool_->inspect_session_duration_and_speech(id); }).duration_seconds, 0.0);
  }
  EXPECT_EQ(snapshot(dir_), before);
  // Discarding the linked session removes the link, never what it points at.
  ASSERT_TRUE(spool_->discard_session("mtg_000000000007"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "spool" / "mtg_000000000007.wav")));
  EXPECT_EQ(files::read_all(dir_ / "linked.wav").value(), stale_wav());
}

// The spool folder itself: only a real directory of the user's is opened, and an open one is made private first.
class SpoolFolderTrust : public testing_support::TempDirTest {
 protected:
  SpoolFolderTrust() : TempDirTest("orvit-spooldir") {}
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(SpoolFolderTrust, AnOpenOwnSpoolIsMadePrivateAndALinkOrAnotherUsersIsRefusedUnread) {
  fs::create_directories(dir_ / "open" / "spool");
  ASSERT_EQ(::chmod((dir_ / "open" / "spool").c_str(), 0777), 0);
  ASSERT_TRUE(CrashSafeAudioSpool::create(dir_ / "open"));
  EXPECT_EQ(mode_of(dir_ / "open" / "spool"), 0700u);

  // Another folder holding a pending recording, reached through a link named "spool".
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  auto pending = record("mtg_00000000000b");
  pending.status = SpoolStatus::kPendingUpload;
  put(elsewhere / "mtg_00000000000b.meta.json", spool_meta_file_text(pending));
  put(elsewhere / "mtg_00000000000b.wav", stale_wav());
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
  fs::create_directories(dir_ / "linked");
  fs::create_directory_symlink(elsewhere, dir_ / "linked" / "spool");
  struct Case {
    fs::path data_dir;
    std::string reason;
  };
  std::vector<Case> cases = {{dir_ / "linked", "symbolic link"}};
  if (::geteuid() == 0) {
    fs::create_directories(dir_ / "theirs" / "spool");
    ASSERT_EQ(::chown((dir_ / "theirs" / "spool").c_str(), 12345, 12345), 0);
    cases.push_back({dir_ / "theirs", "another user"});
  }
  const auto before = snapshot(elsewhere);
  for (const auto& c : cases) {
    auto spool = CrashSafeAudioSpool::create(c.data_dir);
    ASSERT_FALSE(spool) << c.data_dir;
    EXPECT_EQ(spool.error().message(), "Unsafe spool folder " + (c.data_dir / "spool").string());
    EXPECT_NE(spool.error().full_chain().find(c.reason), std::string::npos) << spool.error().full_chain();
  }
  EXPECT_EQ(snapshot(elsewhere), before);
  EXPECT_EQ(mode_of(elsewhere), 0777u);

  // Nor does a listing of a spool that became a link afterwards go through it.
  const fs::path moved = dir_ / "moved";
  fs::create_directories(moved);
  auto spool = CrashSafeAudioSpool::create(moved).value();
  fs::remove(moved / "spool");
  fs::create_directory_symlink(elsewhere, moved / "spool");
  EXPECT_TRUE(spool.recover_and_list_pending().empty());
  EXPECT_EQ(snapshot(elsewhere), before);
}

class OversizedMetadata : public testing_support::TempDirTest {
 protected:
  OversizedMetadata() : TempDirTest("orvit-bigmeta") {}
};

TEST_F(OversizedMetadata, AFileOver16MiBIsSkippedUnread) {
  const fs::path spool = dir_ / "spool";
  fs::create_directories(spool);
  // Valid records padded with white space to exactly 16 MiB and to one byte more.
  for (const auto& [id, size] :
       {std::pair{"mtg_000000000001", 16u << 20}, std::pair{"mtg_000000000002", (16u << 20) + 1}}) {
    auto meta = record(id);
    meta.status = SpoolStatus::kPendingUpload;
    std::string text = spool_meta_file_text(meta);
    text.resize(size, ' ');
    put(spool / (std::string(id) + ".meta.json"), text);
    put(spool / (std::string(id) + ".wav"), stale_wav());
  }
  const auto listed = CrashSafeAudioSpool::create(dir_).value().recover_and_list_pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].session_id, "mtg_000000000001");
}

}  // namespace
}  // namespace orvit
