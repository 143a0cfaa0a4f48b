// Spool endpoints on a real spool, with a meeting recording on the fake microphone where it matters.

#include "localui/spool_endpoints.hpp"

#include <gtest/gtest.h>

#include "endpoint_fixture.hpp"

namespace orvit::localui {
namespace {

using fixtures::EndpointTest;
namespace fs = std::filesystem;

class SpoolEndpointsTest : public EndpointTest {
 protected:
  HttpResponse discard_all(std::string body) {
    auto req = request("POST");
    req.body = std::move(body);
    return call(handle_spool_discard_all(*rt_, std::move(req)));
  }
  HttpResponse retry(std::string id) { return call(handle_spool_retry(*rt_, request("POST", std::move(id)))); }
  HttpResponse remove(std::string id) { return call(handle_spool_delete(*rt_, request("DELETE", std::move(id)))); }
  HttpResponse audio(std::string id, std::optional<std::string> range = std::nullopt) {
    auto req = request("GET", std::move(id));
    req.token_query = TokenQuery{};
    if (range) req.headers.add("Range", *range);
    return call(handle_spool_audio(*rt_, std::move(req)));
  }
  std::vector<std::string> pending_ids() {
    return rt_->state->with([](const RuntimeMutableState& s) {
      std::vector<std::string> ids;
      for (const auto& m : s.pending_spool) ids.push_back(m.session_id);
      return ids;
    });
  }
  std::vector<std::string> spool_files() { return entries(rt_->spool.dir()); }
};

TEST_F(SpoolEndpointsTest, DiscardAllNeedsAnExplicitConfirmation) {
  pending_session(1000);
  const auto files = spool_files();
  for (const char* body : {"", "not json", "{}", "{\"confirmed\":\"true\"}", "{\"confirmed\":1}", "[true]",
                           "{\"confirmed\":true,\"confirmed\":true}"}) {
    auto res = discard_all(body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(json_of(res), (json{{"code", "CONFIRMATION_REQUIRED"},
                                  {"error", "Explicit confirmation is required before discarding offline recordings."},
                                  {"ok", false}}))
        << body;
  }
  EXPECT_EQ(spool_files(), files);
}

TEST_F(SpoolEndpointsTest, DiscardAllRemovesEveryPendingSessionButTheRecordingOne) {
  EXPECT_EQ(json_of(discard_all("{\"confirmed\":true}")), (json{{"discarded", 0}, {"ok", true}}));
  pending_session(1000);
  pending_session(2000);
  const auto recording = start_recording();
  feed_microphone(16'000);
  auto res = discard_all(" {\"confirmed\": true, \"other\": 1} ");
  EXPECT_EQ(json_of(res), (json{{"discarded", 2}, {"ok", true}}));
  EXPECT_EQ(spool_files(),
            (std::vector<std::string>{recording.session_id + ".meta.json", recording.session_id + ".wav"}));
  EXPECT_TRUE(pending_ids().empty());
  const auto before = fs::file_size(rt_->spool.wav_path(recording.session_id));
  feed_microphone(16'000);
  EXPECT_GT(fs::file_size(rt_->spool.wav_path(recording.session_id)), before);
}

TEST_F(SpoolEndpointsTest, TheRecordingSessionSurvivesRetryAndDelete) {
  const auto recording = start_recording();
  feed_microphone(16'000);
  auto retried = retry(recording.session_id);
  EXPECT_EQ(retried.status, 404);
  EXPECT_EQ(json_of(retried)["error"], "Offline recording not found");
  auto deleted = remove(recording.session_id);
  EXPECT_EQ(deleted.status, 400);
  EXPECT_EQ(json_of(deleted)["error"], "Spool session " + recording.session_id + " is still being recorded");
  const auto before = fs::file_size(rt_->spool.wav_path(recording.session_id));
  feed_microphone(16'000);
  EXPECT_GT(fs::file_size(rt_->spool.wav_path(recording.session_id)), before);
  EXPECT_TRUE(fs::exists(rt_->spool.meta_path(recording.session_id)));
}

TEST_F(SpoolEndpointsTest, DeleteRemovesOneSessionAndRefusesIdsThatLeaveTheSpool) {
  const auto keep = pending_session(1000);
  const auto gone = pending_session(1000);
  EXPECT_EQ(json_of(remove(gone.session_id)), (json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(rt_->spool.wav_path(gone.session_id)));
  EXPECT_FALSE(fs::exists(rt_->spool.meta_path(gone.session_id)));
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{keep.session_id}));
  EXPECT_EQ(json_of(remove("mtg_000000000000")), (json{{"ok", true}}));  // nothing there: no error
  EXPECT_EQ(json_of(remove("not-a-session")), (json{{"ok", true}}));

  // The router decodes "%2F" and "%00" before the handler sees the id.
  const auto files = spool_files();
  const std::vector<std::string> hostile = {"..", "../" + keep.session_id, "mtg_/x", "a\\b", std::string("mtg_\0x", 6)};
  for (const std::string& id : hostile) {
    auto res = remove(id);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "");
    auto played = audio(id);
    EXPECT_EQ(played.status, 400);
    EXPECT_EQ(played.body, "");
  }
  EXPECT_EQ(spool_files(), files);
}

TEST_F(SpoolEndpointsTest, RetryFindsOnlyPendingSessions) {
  const auto session = pending_session(1000);
  rt_->state->with([](RuntimeMutableState& s) { s.upload_banner_dismissed = true; });
  EXPECT_EQ(json_of(retry(session.session_id)), (json{{"ok", true}}));
  EXPECT_FALSE(rt_->state->with([](const RuntimeMutableState& s) { return s.upload_banner_dismissed; }));
  ASSERT_TRUE(rt_->spool.mark_uploaded(session.session_id, "t_1"));
  EXPECT_EQ(retry(session.session_id).status, 404);
  EXPECT_EQ(retry("mtg_000000000000").status, 404);
}

// Signed in, a retry starts the session's upload; discarding the session while it uploads aborts that upload first
// (its transfer is closed) and frees the upload slot, whichever endpoint discards it.
TEST_F(SpoolEndpointsTest, RetryUploadsAndADiscardCancelsTheRunningUpload) {
  sign_in();
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "discard-all" : "delete");
    const auto session = pending_session(20'000);
    const auto aborts_before = cloud_->client_aborts();
    fixtures::FakeReply stall;
    stall.stall_before_head = true;
    cloud_->override_next("POST", "/api/transcribe", stall);
    EXPECT_EQ(json_of(retry(session.session_id)), (json{{"ok", true}}));
    ASSERT_TRUE(
        testing_support::eventually([&] { return cloud_->requests_to("/api/transcribe").size() == (all ? 2u : 1u); }));
    EXPECT_EQ(rt_->state->with([](const RuntimeMutableState& s) { return s.uploading_session_id; }),
              session.session_id);
    EXPECT_EQ(all ? discard_all(R"({"confirmed":true})").status : remove(session.session_id).status, 200);
    EXPECT_FALSE(rt_->state->with([](const RuntimeMutableState& s) { return s.uploading_session_id.has_value(); }));
    EXPECT_TRUE(testing_support::eventually([&] { return cloud_->client_aborts() == aborts_before + 1; }));
    EXPECT_TRUE(spool_files().empty());
  }
}

TEST_F(SpoolEndpointsTest, AudioIsServedWithRangesByHeaderOrQueryToken) {
  const auto session = pending_session(10'044);
  auto ranged = audio(session.session_id, "bytes=100-199");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(body_of(ranged), fixtures::wav_bytes(10'044).substr(100, 100));
  EXPECT_EQ(audio("mtg_000000000000").status, 404);
  EXPECT_EQ(audio("not-a-session").status, 404);

  auto by_query = tokenless("GET", session.session_id);
  by_query.token_query = TokenQuery{};
  EXPECT_EQ(call(handle_spool_audio(*rt_, by_query)).status, 403);
  by_query.token_query->token = rt_->ui_token;
  EXPECT_EQ(call(handle_spool_audio(*rt_, by_query)).status, 200);
  for (auto handler : {handle_spool_discard_all, handle_spool_retry, handle_spool_delete}) {
    auto req = by_query;
    req.body = "{\"confirmed\":true}";
    EXPECT_EQ(call(handler(*rt_, std::move(req))).status, 403);  // header only
  }
  EXPECT_TRUE(fs::exists(rt_->spool.wav_path(session.session_id)));
}

}  // namespace
}  // namespace orvit::localui
