// Finalize, upload and retry of stopped recordings against the fake cloud: the success and failure steps, the
// retry rules, the upload chain, and the upload slot under cancels.

#include "meetings/finalize.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "common/files.hpp"
#include "meetings/spool_tasks.hpp"
#include "meetings/workspace_tasks.hpp"
#include "runtime/session_expiry.hpp"
#include "tests/support/meeting_fixture/meeting_fixture.hpp"

namespace orvit {
namespace {

using fake_cloud::FakeReply;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::eventually;
using testing_support::MeetingTest;

class FinalizeTest : public MeetingTest {
 protected:
  // A stopped recording of half a second, saved offline (signed out), with the given retry count.
  SpoolSessionMeta pending_session(std::string title, std::uint32_t retry_count = 0) {
    const std::string id = record(8'000, 900, std::move(title));
    run(stop_and_upload_meeting(*rt_, timing_));
    auto meta = stored(id);
    meta.retry_count = retry_count;
    EXPECT_TRUE(rt_->spool.write_meta(meta));
    return meta;
  }
  SpoolSessionMeta stored(const std::string& id) {
    auto meta = parse_spool_meta(*files::read_all(rt_->spool.meta_path(id)));
    EXPECT_TRUE(meta);
    return *meta;
  }
  // Uploads `session` and waits until the slot is free again.
  void upload(const SpoolSessionMeta& session) {
    upload_finalized_meeting(*rt_, session, timing_);
    ASSERT_TRUE(eventually([&] { return !uploading(); }));
  }
  std::size_t transcribe_requests() { return cloud_->requests_to("/api/transcribe").size(); }
  std::optional<StatusBannerMsg> status() {
    return with_state([](const RuntimeMutableState& s) { return s.status_banner; });
  }
};

TEST_F(FinalizeTest, ASuccessMarksTheSessionAndTellsTheUserEveryWay) {
  const auto session = pending_session("Design review");
  sign_in();
  page_events();
  fake_native::take_calls();
  upload(session);
  // No other session: the done banner is cleared after its wait, asked for after every other step.
  EXPECT_TRUE(waits_.become({milliseconds(8000)}));
  const auto meta = stored(session.session_id);
  EXPECT_EQ(meta.status, SpoolStatus::kUploaded);
  EXPECT_FALSE(has_file(session.session_id + ".wav"));
  const std::string transcript_id = *meta.remote_transcript_id;
  EXPECT_EQ(status(), (StatusBannerMsg{"Saved 'Design review'", false}));
  const auto finished = with_state([](const RuntimeMutableState& s) { return s.finished_meeting; });
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->title, "Meeting note ready");
  EXPECT_EQ(finished->subtitle, "Design review");
  EXPECT_EQ(finished->transcript_id, transcript_id);
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.pending_spool.empty(); }));
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.transcripts.size(); }), 4u);  // the workspace
  std::vector<std::string> finalized;
  for (const auto& e : page_events()) {
    if (e.name == "meeting_finalized") finalized.push_back(e.data);
  }
  EXPECT_EQ(finalized,
            (std::vector<std::string>{R"({"title":"Design review","transcriptId":")" + transcript_id + "\"}"}));
  const auto calls = fake_native::calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "post_notification(\"Orvit Meeting Ready\", \"Design review has been finalized with speaker "
                      "transcript and summary.\")"),
            calls.end());
}

TEST_F(FinalizeTest, ASuccessAfterTheBannerWasDismissedShowsNoDoneBanner) {
  const auto session = pending_session("Retro");
  sign_in();
  rt_->state->with([](RuntimeMutableState& s) { s.upload_banner_dismissed = true; });
  page_events();
  upload(session);
  EXPECT_TRUE(waits_.become({milliseconds(8000)}));  // the task's last step
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.finished_meeting.has_value(); }));
  EXPECT_EQ(status(), (StatusBannerMsg{"Saved 'Retro'", false}));
  const auto events = page_events();
  EXPECT_TRUE(
      std::any_of(events.begin(), events.end(), [](const UiEvent& e) { return e.name == "meeting_finalized"; }));
}

// Failures: the stored retry count and error, the status line, and whether and when a retry comes.
TEST_F(FinalizeTest, FailureTable) {
  struct Case {
    const char* name;
    std::uint32_t retry_count_before;
    FakeReply reply;
    std::string text;
    std::uint32_t retry_count_after;
    std::optional<milliseconds> retry_after;
    std::string failure_class;
  };
  const std::vector<Case> cases = {
      {"rate limited at 7", 7, FakeReply::json(429, {{"error", "Rate limit exceeded"}}), "Rate limit exceeded", 2,
       seconds(65), "http"},
      {"first failure", 0, FakeReply::json(503, {{"error", "Service busy"}}), "Service busy", 1, seconds(10), "http"},
      {"fourth failure", 3, FakeReply::json(503, {{"error", "Service busy"}}), "Service busy", 4, seconds(80), "http"},
      {"twentieth failure", 19, FakeReply::json(503, {{"error", "Service busy"}}), "Service busy", 20, seconds(120),
       "http"},
      {"twenty-first failure", 20, FakeReply::json(503, {{"error", "Service busy"}}), "Service busy", 21, std::nullopt,
       "http"},
      {"JSON 401", 0, FakeReply::json(401, {{"error", "Invalid token"}}), "Invalid token", 1, std::nullopt, "auth"},
      {"402 by text", 0, FakeReply::json(400, {{"error", "Upgrade your plan"}}), "Upgrade your plan", 1, std::nullopt,
       "quota"},
      {"401 only as a chunk number", 0, FakeReply::json(500, {{"error", "Upload chunk 401 failed: busy"}}),
       "Upload chunk 401 failed: busy", 1, seconds(10), "http"},
      {"no reply", 0, FakeReply::garbled(), "", 1, seconds(10), "transport"},
  };
  std::uint32_t n = 0;
  std::vector<milliseconds> retry_waits;  // every retry delay asked for so far, in case order
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt_->config->with([](DesktopConfig& cfg) { cfg.session_token.reset(); });
    const auto session = pending_session("Case " + std::to_string(n++), c.retry_count_before);
    sign_in();
    cloud_->override_next("POST", "/api/transcribe", c.reply);
    upload(session);
    const auto meta = stored(session.session_id);
    EXPECT_EQ(meta.status, SpoolStatus::kPendingUpload);
    EXPECT_EQ(meta.retry_count, c.retry_count_after);
    if (!c.text.empty()) {
      EXPECT_EQ(meta.last_error, c.text);
      // A refused session says that the sign-in expired.
      const std::string shown =
          c.failure_class == "auth" ? std::string(kSignInExpiredText) : "Saved offline (" + c.text + ")";
      EXPECT_EQ(status(), (StatusBannerMsg{shown, true}));
    }
    EXPECT_EQ(meta.last_failure_class, c.failure_class);
    EXPECT_TRUE(has_file(session.session_id + ".wav"));
    if (c.retry_after) retry_waits.push_back(*c.retry_after);
    EXPECT_TRUE(waits_.become(retry_waits));
    ASSERT_TRUE(rt_->spool.discard_session(session.session_id));
  }
  // A retry wrongly asked for by a case without one shows here at the latest, after the later cases ran.
  EXPECT_TRUE(waits_.become(retry_waits));
}

TEST_F(FinalizeTest, ARecordingWithNotesGetsThemOnceAfterItsUpload) {
  for (const std::string notes : {"Agenda: budget", "  "}) {
    SCOPED_TRACE(notes);
    rt_->config->with([](DesktopConfig& cfg) { cfg.session_token.reset(); });
    auto session = pending_session("Planning");
    session.live_notes = notes;
    ASSERT_TRUE(rt_->spool.write_meta(session));
    sign_in();
    upload(session);
    const auto transcript_id = stored(session.session_id).remote_transcript_id;
    ASSERT_TRUE(transcript_id);
    std::vector<json> updates;
    for (const auto& r : cloud_->requests_to("/api/transcripts/" + *transcript_id)) {
      if (r.method == "PATCH") updates.push_back(json::parse(r.body));
    }
    if (notes == "  ") {
      EXPECT_TRUE(updates.empty());
    } else {
      EXPECT_EQ(updates, (std::vector<json>{json{{"meetingNotes", notes}}}));
    }
  }
}

TEST_F(FinalizeTest, ARetryThatComesUploadsTheSessionAgain) {
  const auto session = pending_session("Second try");
  sign_in();
  waits_.let_pass(true);
  cloud_->override_next("POST", "/api/transcribe", FakeReply::json(503, {{"error", "Service busy"}}));
  upload_finalized_meeting(*rt_, session, timing_);
  ASSERT_TRUE(eventually([&] { return stored(session.session_id).status == SpoolStatus::kUploaded; }));
  EXPECT_EQ(transcribe_requests(), 2u);
}

TEST_F(FinalizeTest, ALiveMeetingTheCloudNoLongerKnowsIsUploadedAsANewOne) {
  for (const bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "404" : "500");
    rt_->config->with([](DesktopConfig& cfg) { cfg.session_token.reset(); });
    auto session = pending_session(gone ? "Gone" : "Broken");
    session.remote_transcript_id = "live_unknown";
    sign_in();
    cloud_->clear_requests();
    if (!gone) {
      cloud_->override_next("POST", "/api/meetings/live/live_unknown/finalize",
                            FakeReply::json(500, {{"error", "Internal error"}}));
    }
    upload(session);
    EXPECT_EQ(cloud_->requests_to("/api/meetings/live/live_unknown/finalize").size(), 1u);
    EXPECT_EQ(transcribe_requests(), gone ? 1u : 0u);
    EXPECT_EQ(stored(session.session_id).status, gone ? SpoolStatus::kUploaded : SpoolStatus::kPendingUpload);
  }
}

TEST_F(FinalizeTest, ASecondUploadWhileOneRunsDoesNothing) {
  const auto session = pending_session("Waiting");
  sign_in();
  rt_->state->with([](RuntimeMutableState& s) { s.uploading_session_id = "mtg_0000000000aa"; });
  page_events();
  upload_finalized_meeting(*rt_, session, timing_);
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.uploading_session_id; }), "mtg_0000000000aa");
  EXPECT_TRUE(page_events().empty());
  EXPECT_EQ(transcribe_requests(), 0u);
  rt_->state->with([](RuntimeMutableState& s) { s.uploading_session_id.reset(); });
}

TEST_F(FinalizeTest, PendingSessionsChainWithoutTheDoneBannerClearInBetween) {
  const auto a = pending_session("A");
  const auto b = pending_session("B");
  const auto c = pending_session("C");
  sign_in();
  upload_finalized_meeting(*rt_, a, timing_);
  ASSERT_TRUE(eventually([&] {
    return stored(b.session_id).status == SpoolStatus::kUploaded &&
           stored(c.session_id).status == SpoolStatus::kUploaded && !uploading();
  }));
  EXPECT_EQ(stored(a.session_id).status, SpoolStatus::kUploaded);
  EXPECT_TRUE(waits_.become({milliseconds(8000)}));
}

TEST_F(FinalizeTest, AFinalizeEndingWhileTheNextMeetingRecordsChainsNothing) {
  const auto a = pending_session("A");
  const auto b = pending_session("B");
  sign_in();
  FakeReply slow = FakeReply::json(200, {{"transcript", {{"id", "t_slow"}, {"title", "A"}}}});
  slow.head_gate = std::make_shared<fake_cloud::ReplyGate>();
  cloud_->override_next("POST", "/api/transcribe", slow);
  upload_finalized_meeting(*rt_, a, timing_);
  const std::string recording = record(8'000, 900, "Now");
  slow.head_gate->open = true;  // the upload of A ends while the next meeting records
  ASSERT_TRUE(eventually([&] { return !uploading(); }));
  EXPECT_EQ(stored(a.session_id).status, SpoolStatus::kUploaded);
  EXPECT_EQ(stored(b.session_id).status, SpoolStatus::kPendingUpload);
  EXPECT_EQ(transcribe_requests(), 1u);
  const auto pending = with_state([](const RuntimeMutableState& s) { return s.pending_spool; });
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].session_id, b.session_id);
  EXPECT_EQ(stored(recording).status, SpoolStatus::kRecording);
  EXPECT_EQ(active_id(), recording);
  rt_->config->with([](DesktopConfig& cfg) { cfg.session_token.reset(); });
  run(stop_and_upload_meeting(*rt_, timing_));
}

// The slot belongs to the task whose handle is stored: a chained upload is cancelled for real, and a cancelled
// task's late clean-up leaves the next upload's slot alone.
TEST_F(FinalizeTest, CancelStopsTheChainedUploadThatHoldsTheSlot) {
  const auto a = pending_session("A");
  const auto b = pending_session("B");
  sign_in();
  std::atomic<int> calls{0};
  cloud_->route("POST", "/api/transcribe", [&](const auto&, const auto&) {
    if (calls++ == 0) return FakeReply::json(200, {{"transcript", {{"id", "t_a"}, {"title", "A"}}}});
    FakeReply stall;
    stall.stall_before_head = true;
    return stall;
  });
  upload_finalized_meeting(*rt_, a, timing_);
  ASSERT_TRUE(eventually([&] {
    return calls == 2 &&
           with_state([](const RuntimeMutableState& s) { return s.uploading_session_id; }) == b.session_id;
  }));
  cancel_active_upload(*rt_);
  EXPECT_TRUE(eventually([&] { return cloud_->client_aborts() == 1; }));
  EXPECT_FALSE(uploading());
  const auto meta = stored(b.session_id);
  EXPECT_EQ(meta.status, SpoolStatus::kPendingUpload);
  EXPECT_EQ(meta.retry_count, 0u);
  EXPECT_FALSE(meta.last_error);
}

TEST_F(FinalizeTest, ACancelledTasksLateCleanUpLeavesTheNextUploadAlone) {
  const auto a = pending_session("A");
  const auto b = pending_session("B");
  sign_in();
  FakeReply stall;
  stall.stall_before_head = true;
  cloud_->override_next("POST", "/api/transcribe", stall, -1);
  upload_finalized_meeting(*rt_, a, timing_);
  ASSERT_TRUE(eventually([&] { return transcribe_requests() == 1; }));
  std::weak_ptr<AbortHandle> first = with_state([](const RuntimeMutableState& s) { return s.upload_task; });
  cancel_active_upload(*rt_);
  upload_finalized_meeting(*rt_, b, timing_);
  ASSERT_TRUE(eventually([&] { return first.expired(); }));  // the first task and its guard are done
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.uploading_session_id; }), b.session_id);
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.upload_task != nullptr; }));
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.upload_progress.active; }));
  cancel_active_upload(*rt_);
}

// The service accepted the recording, then the user cancelled while the notes were still on their way: the session
// is marked all the same, and neither a retry nor the bootstrap's flush sends it a second time.
TEST_F(FinalizeTest, ACancelAfterTheServiceAcceptedTheRecordingStillMarksIt) {
  auto session = pending_session("Accepted");
  session.live_notes = "Agenda";
  ASSERT_TRUE(rt_->spool.write_meta(session));
  sign_in();
  FakeReply stall;
  stall.stall_before_head = true;
  cloud_->override_next("PATCH", "/api/transcripts/{}", stall);
  upload_finalized_meeting(*rt_, session, timing_);
  ASSERT_TRUE(eventually([&] {
    const auto requests = cloud_->requests();
    return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.method == "PATCH"; });
  }));
  cancel_active_upload(*rt_);
  ASSERT_TRUE(eventually([&] { return stored(session.session_id).status == SpoolStatus::kUploaded; }));
  EXPECT_TRUE(
      eventually([&] { return with_state([](const RuntimeMutableState& s) { return s.pending_spool.empty(); }); }));
  waits_.let_pass(true);
  run(pending_spool_retry_task(*rt_, session.session_id, seconds(10), timing_));
  run(workspace_bootstrap_task(*rt_, rt_->config->copy(), timing_));
  EXPECT_FALSE(uploading());
  EXPECT_EQ(transcribe_requests(), 1u);
}

TEST_F(FinalizeTest, AFailedMarkIsTriedAgainAndTheSessionIsNotUploadedTwice) {
  const auto a = pending_session("A");
  sign_in();
  flaky_fs_->fail_writes(true);  // the uploaded mark cannot be written
  upload(a);
  EXPECT_EQ(transcribe_requests(), 1u);
  EXPECT_EQ(stored(a.session_id).status, SpoolStatus::kPendingUpload);
  // The session is no longer offered: not listed, not picked by a retry or the bootstrap's flush.
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.pending_spool.empty(); }));
  waits_.let_pass(true);
  run(pending_spool_retry_task(*rt_, a.session_id, seconds(10), timing_));
  EXPECT_FALSE(uploading());
  EXPECT_EQ(transcribe_requests(), 1u);
  // Once the disk takes writes again, the next listing marks it.
  flaky_fs_->fail_writes(false);
  EXPECT_TRUE(run(list_pending_sessions(*rt_)).empty());
  const auto meta = stored(a.session_id);
  EXPECT_EQ(meta.status, SpoolStatus::kUploaded);
  EXPECT_TRUE(meta.remote_transcript_id.has_value());
  EXPECT_FALSE(has_file(a.session_id + ".wav"));
}

}  // namespace
}  // namespace orvit
