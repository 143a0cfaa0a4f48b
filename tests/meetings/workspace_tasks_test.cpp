// The workspace bootstrap and the sign-in probe against the fake cloud.

#include "meetings/workspace_tasks.hpp"

#include <gtest/gtest.h>

#include "common/error_text.hpp"
#include "common/files.hpp"
#include "meetings/finalize.hpp"
#include "meetings/live_backup_loop.hpp"
#include "runtime/session_expiry.hpp"
#include "tests/support/meeting_fixture/meeting_fixture.hpp"

namespace orvit {
namespace {

using fake_cloud::FakeReply;
using testing_support::eventually;
using testing_support::MeetingTest;

class WorkspaceTest : public MeetingTest {
 protected:
  void bootstrap() { run(workspace_bootstrap_task(*rt_, rt_->config->copy(), timing_)); }
  void probe() { run(auth_probe_task(*rt_, cloud_->url())); }
  bool code_offered() {
    return with_state([](const RuntimeMutableState& s) { return s.email_magic_code_available; });
  }
  json saved_settings() { return json::parse(*files::read_all(dir_ / "config.json")); }
  std::optional<StatusBannerMsg> status() {
    return with_state([](const RuntimeMutableState& s) { return s.status_banner; });
  }
  bool session_expired() { return rt_->build_state_json()["sessionExpired"] == true; }
};

const StatusBannerMsg kExpired{std::string(kSignInExpiredText), true};

TEST_F(WorkspaceTest, ABootstrapStoresTheWorkspaceAndTheUserAndSavesTheSettings) {
  sign_in();
  cloud_->override_next("GET", "/api/mobile/bootstrap",
                        FakeReply::json(200, {{"orgs", json::array({{{"id", "org_9"}}})},
                                              {"transcripts", json::array({{{"id", "t_9"}}})},
                                              {"glossary", json::array()},
                                              {"voiceprints", json::array()},
                                              {"user", {{"email", "only@example.com"}}},
                                              {"emailMagicCodeAvailable", false}}));
  rt_->config->with([](DesktopConfig& c) { c.user_name = "Kept Name"; });
  bootstrap();
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.orgs; }), (std::vector<json>{{{"id", "org_9"}}}));
  EXPECT_FALSE(code_offered());
  const auto cfg = rt_->config->copy();
  EXPECT_EQ(cfg.user_email, "only@example.com");
  EXPECT_EQ(cfg.user_name, "Kept Name");
  EXPECT_EQ(saved_settings()["userEmail"], "only@example.com");
}

TEST_F(WorkspaceTest, AFailedBootstrapKeepsTheWorkspaceAndStillFlushesTheSpool) {
  rt_->state->with([](RuntimeMutableState& s) { s.orgs = {json{{"id", "old"}}}; });
  const std::string id = record(8'000, 900);
  run(stop_and_upload_meeting(*rt_, timing_));  // signed out: saved offline
  sign_in();
  cloud_->override_next("GET", "/api/mobile/bootstrap", FakeReply::json(500, {{"error", "Down"}}));
  bootstrap();
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.orgs; }), (std::vector<json>{{{"id", "old"}}}));
  ASSERT_TRUE(eventually([&] { return !uploading(); }));
  EXPECT_EQ(cloud_->requests_to("/api/transcribe").size(), 1u);
  EXPECT_FALSE(has_file(id + ".wav"));
}

TEST_F(WorkspaceTest, ABootstrapDuringARecordingKeepsItsLiveTranscriptListedAndUploadsNothing) {
  const std::string earlier = record(8'000, 900);
  run(stop_and_upload_meeting(*rt_, timing_));
  sign_in();
  refuse_next_live_start();
  const std::string id = record(8'000, 900, "Live now");
  bootstrap();
  const auto transcripts = with_state([](const RuntimeMutableState& s) { return s.transcripts; });
  ASSERT_FALSE(transcripts.empty());
  EXPECT_EQ(transcripts.front()["id"], id);
  EXPECT_EQ(transcripts.front()["isLive"], true);
  EXPECT_EQ(transcripts.size(), 4u);
  EXPECT_FALSE(uploading());
  EXPECT_TRUE(has_file(earlier + ".wav"));
  rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
  run(stop_and_upload_meeting(*rt_, timing_));
}

TEST_F(WorkspaceTest, TheFlushStartsWithTheNewestSessionWhateverItsRetriesUnlessAnUploadRuns) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(record(8'000, 900, "S" + std::to_string(i)));
    run(stop_and_upload_meeting(*rt_, timing_));
  }
  auto newest = *parse_spool_meta(*files::read_all(rt_->spool.meta_path(ids.back())));
  newest.retry_count = 25;
  newest.last_error = "quota exceeded";
  ASSERT_TRUE(rt_->spool.write_meta(newest));
  sign_in();
  rt_->state->with([](RuntimeMutableState& s) { s.uploading_session_id = "mtg_0000000000aa"; });
  bootstrap();
  EXPECT_TRUE(cloud_->requests_to("/api/transcribe").empty());
  rt_->state->with([](RuntimeMutableState& s) { s.uploading_session_id.reset(); });
  // Only the newest goes by the flush's own choice; the two others follow by the chain's rule.
  FakeReply busy = FakeReply::json(503, {{"error", "Busy"}});
  cloud_->override_next("POST", "/api/transcribe", busy);
  bootstrap();
  ASSERT_TRUE(eventually([&] { return !uploading(); }));
  const auto requests = cloud_->requests_to("/api/transcribe");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("S2"), std::string::npos);
}

TEST_F(WorkspaceTest, TheProbeSetsTheCodeFlagFromTheAnswerAndKeepsItOnANetworkFailure) {
  cloud_->override_next("GET", "/api/auth/me", FakeReply::json(200, {{"emailMagicCodeAvailable", false}}));
  probe();
  EXPECT_FALSE(code_offered());
  cloud_->override_next("GET", "/api/auth/me", FakeReply::json(404, {{"error", "Not found"}}));
  page_events();
  probe();
  EXPECT_TRUE(code_offered());
  EXPECT_FALSE(page_events().empty());
  rt_->state->with([](RuntimeMutableState& s) { s.email_magic_code_available = false; });
  run(auth_probe_task(*rt_, "http://127.0.0.1:1"));
  EXPECT_FALSE(code_offered());
  // An unchanged value broadcasts nothing.
  cloud_->override_next("GET", "/api/auth/me", FakeReply::json(200, {{"emailMagicCodeAvailable", false}}));
  page_events();
  probe();
  EXPECT_TRUE(page_events().empty());
}

// Two meetings refused for sign-in ("Unauthorized", so the text names no 401): no retry, no idle pick; a new
// sign-in uploads both, newest first, once each.
TEST_F(WorkspaceTest, RecordingsRefusedForSignInAreUploadedOnceEachAfterANewSignIn) {
  std::vector<std::string> ids;
  for (const char* title : {"Older", "Newer"}) {
    ids.push_back(record(8'000, 900, title));
    run(stop_and_upload_meeting(*rt_, timing_));  // signed out: saved offline
  }
  sign_in();
  cloud_->override_next("POST", "/api/transcribe", FakeReply::json(401, {{"error", "Unauthorized"}}), 2);
  for (const auto& id : ids) {
    upload_finalized_meeting(*rt_, *parse_spool_meta(*files::read_all(rt_->spool.meta_path(id))), timing_);
    ASSERT_TRUE(eventually([&] { return !uploading(); }));
  }
  EXPECT_TRUE(waits_.become({}));  // no retry task
  EXPECT_EQ(status(), kExpired);
  EXPECT_TRUE(session_expired());
  LiveWavBackup backup(*rt_, timing_);
  for (int tick = 0; tick < 12; ++tick) {
    run(backup.tick());
    EXPECT_FALSE(uploading()) << "idle retry at tick " << tick;
  }
  cloud_->clear_requests();
  apply_authenticated_session(*rt_, {fake_cloud::FakeCloudServer::kTestToken, std::nullopt, std::nullopt, "org_1"});
  ASSERT_TRUE(eventually([&] {
    return !uploading() && std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
      return parse_spool_meta(*files::read_all(rt_->spool.meta_path(id)))->status == SpoolStatus::kUploaded;
    });
  }));
  const auto requests = cloud_->requests_to("/api/transcribe");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("Newer"), std::string::npos);
  EXPECT_NE(requests[1].body.find("Older"), std::string::npos);
  EXPECT_FALSE(session_expired());
}

// The service forgot the session: the bootstrap's 401 says the sign-in expired, keeps the stored session (only a new
// sign-in replaces it) and sends no recording that would be refused too; a new sign-in ends it and uploads them.
TEST_F(WorkspaceTest, ABootstrapRefusedForTheSessionSaysTheSignInExpiredAndKeepsTheRecordingsWaiting) {
  const std::string id = record(8'000, 900);
  run(stop_and_upload_meeting(*rt_, timing_));  // signed out: saved offline
  sign_in();
  cloud_->override_next("GET", "/api/mobile/bootstrap", FakeReply::json(401, {{"error", "Unauthorized"}}));
  bootstrap();
  EXPECT_EQ(status(), kExpired);
  EXPECT_TRUE(session_expired());
  EXPECT_TRUE(rt_->config->copy().is_authenticated());
  EXPECT_EQ(rt_->build_state_json()["authenticated"], true);
  EXPECT_TRUE(cloud_->requests_to("/api/transcribe").empty());
  EXPECT_TRUE(has_file(id + ".wav"));

  apply_authenticated_session(*rt_, {fake_cloud::FakeCloudServer::kTestToken, std::nullopt, std::nullopt, "org_1"});
  ASSERT_TRUE(eventually([&] { return !has_file(id + ".wav") && !uploading(); }));
  EXPECT_FALSE(session_expired());
  EXPECT_EQ(cloud_->requests_to("/api/transcribe").size(), 1u);
}

// A refusal that arrives after a new sign-in concerns the old session only.
TEST_F(WorkspaceTest, ARefusalOfAnEarlierSessionLeavesANewerOneAlone) {
  sign_in();
  const Error refused("Unauthorized", ErrorKind::kHttpStatus, 401);
  EXPECT_FALSE(note_session_refused(*rt_, std::string_view("tok_old"), refused));
  EXPECT_FALSE(
      note_session_refused(*rt_, fake_cloud::FakeCloudServer::kTestToken, Error("Down", ErrorKind::kHttpStatus, 503)));
  EXPECT_FALSE(session_expired());
  EXPECT_TRUE(note_session_refused(*rt_, fake_cloud::FakeCloudServer::kTestToken, refused));
  EXPECT_TRUE(session_expired());
}

// A sign-in against a service that cannot be reached keeps the credential but says so on the status line.
TEST_F(WorkspaceTest, ASignInWhoseBootstrapFailsShowsTheError) {
  rt_->config->with([](DesktopConfig& c) { c.server_url = "http://127.0.0.1:1"; });
  DesktopConfig probe = rt_->config->copy();
  probe.session_token = fake_cloud::FakeCloudServer::kTestToken;
  const auto expected = run(rt_->api->fetch_workspace_bootstrap(cloud::cloud_settings_from(probe)));
  ASSERT_FALSE(expected);
  apply_authenticated_session(*rt_, {fake_cloud::FakeCloudServer::kTestToken, std::nullopt, std::nullopt, "org_1"});
  const StatusBannerMsg failed{sanitize_error_string(expected.error().message()), true};
  EXPECT_TRUE(
      eventually([&] { return with_state([](const RuntimeMutableState& s) { return s.status_banner; }) == failed; }));
  EXPECT_TRUE(rt_->config->copy().is_authenticated());
}

TEST_F(WorkspaceTest, ASignInStartsTheBootstrap) {
  apply_authenticated_session(*rt_, {fake_cloud::FakeCloudServer::kTestToken, std::nullopt, std::nullopt, "org_1"});
  EXPECT_TRUE(eventually([&] { return !with_state([](const RuntimeMutableState& s) { return s.orgs; }).empty(); }));
  EXPECT_EQ(rt_->config->copy().user_email, "test@example.com");
}

}  // namespace
}  // namespace orvit
