// The live WAV backup loop against the fake cloud: chunk sizes, heartbeats while paused, an upload the service
// already completed, signed out, the idle retry, asleep until a meeting starts, and a stop followed at once by the
// next start.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "common/files.hpp"
#include "common/wake_signal.hpp"
#include "meetings/finalize.hpp"
#include "meetings/live_backup_loop.hpp"
#include "tests/support/meeting_fixture/meeting_fixture.hpp"

namespace orvit {
namespace {

using testing_support::eventually;
using testing_support::MeetingTest;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

class LiveBackupTest : public MeetingTest {
 protected:
  void SetUp() override {
    MeetingTest::SetUp();
    backup_ = std::make_unique<LiveWavBackup>(*rt_, timing_);  // the runtime as the fixture set it up
  }
  void TearDown() override {
    backup_.reset();
    if (rt_->audio->flags().meeting_recording.load()) {
      rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
      run(stop_and_upload_meeting(*rt_, timing_));
    }
    MeetingTest::TearDown();
  }
  // A recording whose WAV holds `pcm_bytes` of PCM after its 44-byte header (signed out, so no live meeting).
  std::string recording(std::size_t pcm_bytes) { return record(pcm_bytes / 4, 500); }
  // Feeds a ramp, so that bytes sent from the wrong offset differ from the file's.
  void feed_bytes(std::size_t pcm_bytes) {
    for (std::size_t fed = 0; fed < pcm_bytes / 4;) {
      const std::size_t n = std::min<std::size_t>(8'000, pcm_bytes / 4 - fed);
      std::vector<std::int16_t> block(n);
      for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<std::int16_t>((fed + i) % 4'000);
      audio_->feed_i16(kMic, std::move(block));
      fed += n;
    }
    written();
  }
  // One tick. A tick that has not ended after 30 s fails the test; pausing the meeting then ends its chunk run (a run
  // that does not advance would otherwise send the same bytes for ever).
  void tick() {
    auto done = std::async(std::launch::async, [this] { run(backup_->tick()); });
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
    ADD_FAILURE() << "a backup tick did not end";
    toggle_meeting_pause(*rt_);
    done.wait();
    toggle_meeting_pause(*rt_);
  }
  // Whether the chunks of `upload_id`, laid end to end, are the WAV's bytes after its header (the first chunk's
  // header was written before the file grew).
  ::testing::AssertionResult chunks_are_the_file(const std::string& upload_id, const std::string& id) const {
    const std::string file = *files::read_all(dir_ / "spool" / (id + ".wav"));
    const auto session = cloud_->upload_session(upload_id);
    std::string sent;
    for (const auto& [index, bytes] : session->chunks) sent += bytes;
    if (sent.size() == file.size() && sent.compare(44, std::string::npos, file, 44) == 0) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << sent.size() << " bytes sent for a file of " << file.size();
  }
  SpoolSessionMeta meeting() const {
    return with_state([](const RuntimeMutableState& s) { return *s.active_meeting; });
  }
  std::vector<std::size_t> chunk_sizes(const std::string& upload_id) const {
    std::vector<std::size_t> out;
    const auto session = cloud_->upload_session(upload_id);
    for (const auto& [index, bytes] : session->chunks) out.push_back(bytes.size());
    return out;
  }
  std::size_t wav_size(const std::string& id) const {
    return std::filesystem::file_size(dir_ / "spool" / (id + ".wav"));
  }
  SpoolSessionMeta stored(const std::string& id) const {
    return *parse_spool_meta(*files::read_all(rt_->spool.meta_path(id)));
  }

  std::unique_ptr<LiveWavBackup> backup_;
};

TEST_F(LiveBackupTest, NewAudioGoesInChunksOfAtMostTwoMebibytesOnceAtLeast128KiBWait) {
  const std::string id = recording(300 * kKiB - 44);
  sign_in();
  tick();
  const auto first = meeting();
  ASSERT_TRUE(first.staged_upload_id);
  const std::string upload = *first.staged_upload_id;
  EXPECT_EQ(cloud_->upload_session(upload)->init["autoFinalizeOnOrphan"], true) << cloud_->upload_session(upload)->init;
  const std::size_t first_size = wav_size(id);
  EXPECT_GT(first_size, 280 * kKiB);
  EXPECT_EQ(chunk_sizes(upload), (std::vector<std::size_t>{first_size}));
  EXPECT_TRUE(cloud_->upload_session(upload)->chunks.at(0).starts_with("RIFF"));
  EXPECT_EQ(first.staged_byte_cursor, first_size);
  EXPECT_EQ(first.staged_chunk_index, 1u);
  EXPECT_EQ(stored(id).staged_byte_cursor, first_size);  // written to the metadata too

  feed_bytes(100 * kKiB);
  tick();
  EXPECT_EQ(chunk_sizes(upload).size(), 1u);
  feed_bytes(5 * kMiB - 100 * kKiB);  // after an outage
  tick();
  const std::size_t rest = wav_size(id) - first_size - 4 * kMiB;
  EXPECT_GT(rest, 900 * kKiB);
  EXPECT_EQ(chunk_sizes(upload), (std::vector<std::size_t>{first_size, 2 * kMiB, 2 * kMiB, rest}));
  EXPECT_TRUE(chunks_are_the_file(upload, id));
  EXPECT_EQ(meeting().staged_chunk_index, 4u);
  EXPECT_EQ(stored(id).staged_chunk_index, 4u);
}

TEST_F(LiveBackupTest, PausedMeetingsSendHeartbeatsOnlyOnceAnUploadExists) {
  recording(64 * kKiB);
  sign_in();
  toggle_meeting_pause(*rt_);
  tick();
  EXPECT_TRUE(cloud_->upload_session_ids().empty());
  toggle_meeting_pause(*rt_);
  tick();  // opens the upload; too little audio for a chunk
  const std::string upload = *meeting().staged_upload_id;
  EXPECT_TRUE(cloud_->upload_session(upload)->chunks.empty());
  toggle_meeting_pause(*rt_);
  tick();
  tick();
  const auto heartbeats = cloud_->upload_session(upload)->heartbeats;
  ASSERT_EQ(heartbeats.size(), 2u);
  EXPECT_EQ(heartbeats[0]["paused"], true);
  toggle_meeting_pause(*rt_);
  tick();
  EXPECT_EQ(cloud_->upload_session(upload)->heartbeats.size(), 2u);
}

TEST_F(LiveBackupTest, AnUploadAlreadyCompletedStartsOverFromOffsetZero) {
  const std::string id = recording(200 * kKiB);
  sign_in();
  tick();
  const std::string old_upload = *meeting().staged_upload_id;
  feed_bytes(200 * kKiB);
  cloud_->override_next("PUT", "/api/uploads/{}/chunk",
                        fake_cloud::FakeReply::json(409, {{"error", "UPLOAD_ALREADY_COMPLETED"}}));
  tick();
  const auto cleared = meeting();
  EXPECT_FALSE(cleared.staged_upload_id);
  EXPECT_EQ(cleared.staged_byte_cursor, 0u);
  EXPECT_EQ(cleared.staged_chunk_index, 0u);
  EXPECT_FALSE(stored(id).staged_upload_id);
  tick();
  const std::string fresh = *meeting().staged_upload_id;
  EXPECT_NE(fresh, old_upload);
  const auto session = cloud_->upload_session(fresh);
  ASSERT_EQ(session->chunks.size(), 1u);
  EXPECT_TRUE(session->chunks.at(0).starts_with("RIFF"));
  EXPECT_EQ(session->chunks.at(0).size(), wav_size(id));
}

TEST_F(LiveBackupTest, SignedOutSendsNothingAndNeverRetries) {
  recording(300 * kKiB);
  for (int i = 0; i < 3; ++i) tick();
  run(stop_and_upload_meeting(*rt_, timing_));
  tick();
  run(backup_->idle_retry());
  EXPECT_TRUE(cloud_->requests().empty());
}

// While nothing records the loop does nothing but the idle retry, once every idle period.
TEST_F(LiveBackupTest, TheIdleLoopRetriesAPendingSessionEveryIdlePeriod) {
  recording(16 * kKiB);
  run(stop_and_upload_meeting(*rt_, timing_));  // signed out: saved offline
  sign_in();
  // The session stays pending after each of the first three retries.
  cloud_->override_next("POST", "/api/transcribe", fake_cloud::FakeReply::json(500, {{"error", "busy"}}), 3);
  std::stop_source stop;
  const LiveBackupOptions options{std::chrono::hours(1), std::chrono::milliseconds(50), timing_};
  auto loop =
      asio::co_spawn(rt_->runtime->io(), live_wav_backup_loop(*rt_, options, stop.get_token()), asio::use_future);
  EXPECT_TRUE(eventually([&] { return cloud_->requests_to("/api/transcribe").size() == 4 && !uploading(); }));
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.pending_spool.empty(); }));
  stop.request_stop();
  EXPECT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Asleep while nothing records (its idle retry an hour away), the loop is woken by the meeting's start.
TEST_F(LiveBackupTest, TheLoopSleepsUntilAMeetingStartsAndThenBacksItUp) {
  std::stop_source stop;
  const LiveBackupOptions options{std::chrono::milliseconds(50), std::chrono::hours(1), timing_};
  auto loop =
      asio::co_spawn(rt_->runtime->io(), live_wav_backup_loop(*rt_, options, stop.get_token()), asio::use_future);
  ASSERT_TRUE(eventually([&] { return rt_->activity_wake->waiting() == 1; }));
  sign_in();
  refuse_next_live_start();
  recording(300 * kKiB);
  EXPECT_TRUE(eventually([&] {
    const auto upload = with_state([](const RuntimeMutableState& s) { return s.active_meeting->staged_upload_id; });
    return upload && !cloud_->upload_session(*upload)->chunks.empty();
  }));
  stop.request_stop();
  EXPECT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(LiveBackupTest, AStopFollowedByTheNextStartEndsTheOldRun) {
  const std::string first = recording(300 * kKiB);
  sign_in();
  tick();
  const std::string upload = *meeting().staged_upload_id;
  feed_bytes(4 * kMiB);
  // The chunk in flight is held while the meeting stops and the next one starts.
  fake_cloud::FakeReply slow = fake_cloud::FakeReply::empty(200);
  slow.head_gate = std::make_shared<fake_cloud::ReplyGate>();
  cloud_->override_next("PUT", "/api/uploads/" + upload + "/chunk", slow);
  std::atomic<bool> ticked{false};
  std::thread ticker([&] {
    tick();
    ticked = true;
  });
  ASSERT_TRUE(eventually([&] { return cloud_->requests_to("/api/uploads/" + upload + "/chunk").size() == 2; }));
  rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
  run(stop_and_upload_meeting(*rt_, timing_));
  refuse_next_live_start();
  const std::string second = recording(16 * kKiB);
  sign_in();
  slow.head_gate->open = true;
  ticker.join();
  EXPECT_NE(second, first);
  // The old run sent nothing after its chunk in flight.
  EXPECT_EQ(cloud_->requests_to("/api/uploads/" + upload + "/chunk").size(), 2u);
}

// A cancel while the live meeting and the backup upload are still being opened: the late answers find no meeting,
// delete what they opened, and leave no metadata of the discarded recording behind.
TEST_F(LiveBackupTest, LateCloudOpeningsAfterACancelAreDeletedAndWriteNothing) {
  sign_in();
  const std::string live_id = cloud_->create_live_meeting("Standup");
  const std::string upload_id = cloud_->stage_upload_session("", {});
  const auto answers = std::make_shared<fake_cloud::ReplyGate>();  // opened after the cancel
  fake_cloud::FakeReply late_live = fake_cloud::FakeReply::json(200, {{"transcript", {{"id", live_id}}}});
  late_live.head_gate = answers;
  cloud_->override_next("POST", "/api/meetings/live/start", late_live);
  fake_cloud::FakeReply late_upload = fake_cloud::FakeReply::json(200, {{"uploadId", upload_id}});
  late_upload.head_gate = answers;
  cloud_->override_next("POST", "/api/uploads/init", late_upload);
  const std::string id = recording(600 * kKiB);
  auto ticked = std::make_shared<std::atomic<bool>>(false);
  rt_->runtime->spawn(
      "backup tick",
      [](LiveWavBackup& backup, std::shared_ptr<std::atomic<bool>> done) -> boost::asio::awaitable<void> {
        co_await backup.tick();
        done->store(true);
      }(*backup_, ticked));
  ASSERT_TRUE(eventually([&] {
    return cloud_->requests_to("/api/meetings/live/start").size() == 1 &&
           cloud_->requests_to("/api/uploads/init").size() == 1;
  }));
  run(cancel_and_discard_meeting(*rt_));
  answers->open = true;
  EXPECT_TRUE(eventually([&] { return ticked->load() && cloud_->upload_session(upload_id)->deleted; }));
  ASSERT_TRUE(eventually([&] { return cloud_->requests_to("/api/transcripts/" + live_id).size() == 1; }));
  EXPECT_EQ(cloud_->requests_to("/api/transcripts/" + live_id)[0].method, "DELETE");
  EXPECT_FALSE(has_file(id + ".meta.json"));
  EXPECT_FALSE(has_file(id + ".wav"));
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.active_meeting.has_value(); }));
}

}  // namespace
}  // namespace orvit
