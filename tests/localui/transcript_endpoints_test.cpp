// Transcript endpoints against the fake cloud, with the recording meeting's live transcript in the state.

#include "localui/transcript_endpoints.hpp"

#include <gtest/gtest.h>

#include "endpoint_fixture.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvit::localui {
namespace {

using fixtures::EndpointTest;
using fixtures::FakeReply;

class TranscriptEndpointsTest : public EndpointTest {
 protected:
  HttpResponse list(TokenQuery query) {
    auto req = request("GET");
    req.token_query = std::move(query);
    return call(handle_tx_list(*rt_, std::move(req)));
  }
  HttpResponse get(std::string id) { return call(handle_tx_get(*rt_, request("GET", std::move(id)))); }
  HttpResponse patch(std::string id, json body) {
    auto req = request("PATCH", std::move(id));
    req.json_body = std::move(body);
    return call(handle_tx_patch(*rt_, std::move(req)));
  }
  std::optional<json> live_transcript() {
    return rt_->state->with([](const RuntimeMutableState& s) { return s.active_live_transcript; });
  }
  std::vector<json> cached() {
    return rt_->state->with([](const RuntimeMutableState& s) { return s.transcripts; });
  }
};

TEST_F(TranscriptEndpointsTest, ListBuildsTheCloudQueryAndUnwrapsTheReply) {
  EXPECT_EQ(json_of(list({})), json::array());  // signed out: no cloud call
  EXPECT_TRUE(cloud_->requests().empty());
  sign_in();
  auto res = list({.q = "  team notes ", .starred = "true"});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(cloud_->requests_to("/api/transcripts").back().target,
            "/api/transcripts?limit=100&q=team%20notes&starred=1");
  for (const char* off : {"yes", "TRUE", "0"}) {
    list({.starred = off});
    EXPECT_EQ(cloud_->requests_to("/api/transcripts").back().target, "/api/transcripts?limit=100") << off;
  }
  auto all = list({.q = "   "});
  EXPECT_EQ(json_of(all).size(), 3u);  // the fake answers {"transcripts": [...]}
  cloud_->override_next("GET", "/api/transcripts", FakeReply::json(200, json{{"ok", true}}));
  EXPECT_EQ(json_of(list({})), json::array());
  cloud_->override_next("GET", "/api/transcripts", FakeReply::json(500, json{{"error", "Database unavailable"}}));
  auto failed = list({});
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(json_of(failed)["error"], "Database unavailable");
  EXPECT_TRUE(cached().empty());
}

TEST_F(TranscriptEndpointsTest, GetAnswersTheLiveTranscriptForTheRecordingMeeting) {
  sign_in();
  const json live = {{"id", "live_1"}, {"title", "Live meeting"}, {"turns", json::array()}};
  const auto meeting = start_recording("t_1", live);
  feed_microphone(16'000);
  auto res = get(meeting.session_id);
  EXPECT_EQ(json_of(res), live);  // as it is: no "hasLocalAudio"
  EXPECT_TRUE(cloud_->requests().empty());
  const json remote = json_of(get("t_1"));  // its cloud id goes to the cloud
  EXPECT_EQ(remote["title"], "Weekly sync");
  EXPECT_FALSE(remote.contains("hasLocalAudio"));  // the growing recording is found by its own id only
}

TEST_F(TranscriptEndpointsTest, GetMarksLocalAudioAndTheAudioPolicy) {
  sign_in();
  const auto offline = pending_session(1000, "t_2");
  auto res = get(offline.session_id);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json_of(res)["id"], "t_2");
  EXPECT_EQ(json_of(res)["hasLocalAudio"], true);

  cloud_->override_next(
      "GET", "/api/transcripts/t_2",
      FakeReply::json(200, json{{"transcript", {{"id", "t_2"}, {"zeroAudioPersist", true}, {"audioFile", "a.mp3"}}}}));
  const json zero = json_of(get(offline.session_id));
  EXPECT_EQ(zero["audioFile"], nullptr);
  EXPECT_EQ(zero["zeroAudioPersist"], true);
  EXPECT_FALSE(zero.contains("hasLocalAudio"));

  set_orgs({{{"id", "org_z"}, {"settings", {{"zeroAudioPersist", true}}}}});
  cloud_->override_next("GET", "/api/transcripts/t_2",
                        FakeReply::json(200, json{{"transcript", {{"id", "t_2"}, {"orgId", "org_z"}}}}));
  const json by_org = json_of(get("t_2"));
  EXPECT_EQ(by_org["zeroAudioPersist"], true);
  EXPECT_EQ(by_org["audioFile"], nullptr);
}

TEST_F(TranscriptEndpointsTest, GetRetriesOnceInThePersonalScope) {
  sign_in("org_1");
  cloud_->override_next("GET", "/api/transcripts/t_1", FakeReply::json(404, json{{"error", "Not in this workspace"}}));
  auto res = get("t_1");
  EXPECT_EQ(res.status, 200);
  auto requests = cloud_->requests_to("/api/transcripts/t_1");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Orvit-Org-Id"), "org_1");
  EXPECT_EQ(requests[1].header("X-Orvit-Skip-Org"), "1");

  // Both fail: the first error is answered.
  cloud_->clear_requests();
  cloud_->override_next("GET", "/api/transcripts/t_1", FakeReply::json(404, json{{"error", "First"}}));
  cloud_->override_next("GET", "/api/transcripts/t_1", FakeReply::json(500, json{{"error", "Second"}}));
  EXPECT_EQ(json_of(get("t_1"))["error"], "First");

  for (const char* personal : {"personal", "PERSONAL"}) {
    sign_in(personal);
    cloud_->clear_requests();
    cloud_->override_next("GET", "/api/transcripts/t_1", FakeReply::json(404, json{{"error", "Gone"}}));
    EXPECT_EQ(get("t_1").status, 502);
    EXPECT_EQ(cloud_->requests_to("/api/transcripts/t_1").size(), 1u) << personal;
  }
}

TEST_F(TranscriptEndpointsTest, GetFailureFallsBackToALiveTranscriptOfThatId) {
  rt_->state->with([](RuntimeMutableState& s) { s.active_live_transcript = json{{"id", "live_x"}, {"title", "L"}}; });
  auto res = get("live_x");  // signed out: the cloud call fails at once
  EXPECT_EQ(json_of(res)["title"], "L");
  auto other = get("t_1");
  EXPECT_EQ(other.status, 502);
  EXPECT_EQ(json_of(other)["error"], "Sign in to Orvit Desktop first");
}

TEST_F(TranscriptEndpointsTest, PatchEditsTheLiveMeetingBeforeItHasACloudId) {
  sign_in();
  const auto meeting = start_recording(
      std::nullopt, json{{"id", "live_1"}, {"title", "Old"}, {"speakerNames", {{"s1", "Ann"}, {"s2", "Bob"}}}});
  auto res = patch(meeting.session_id, {{"title", "  Standup  "},
                                        {"meetingNotes", " notes "},
                                        {"speakerNames", {{"s1", nullptr}, {"s3", "Cid"}}},
                                        {"toggleActionId", "a1"}});
  EXPECT_EQ(res.status, 200);
  const json expected = {{"id", "live_1"},
                         {"title", "Standup"},
                         {"meetingNotes", " notes "},
                         {"speakerNames", {{"s2", "Bob"}, {"s3", "Cid"}}}};
  EXPECT_EQ(json_of(res), expected);
  EXPECT_EQ(live_transcript(), expected);
  const auto meta = meta_on_disk(meeting.session_id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "Standup");
  EXPECT_EQ(meta->live_notes, " notes ");
  EXPECT_TRUE(cloud_->requests().empty());

  // A blank title leaves the stored title but blanks the live transcript's.
  patch(meeting.session_id, {{"title", "   "}});
  EXPECT_EQ(meta_on_disk(meeting.session_id)->title, "Standup");
  EXPECT_EQ((*live_transcript())["title"], "");
  EXPECT_EQ(rt_->state->with([](const RuntimeMutableState& s) { return s.active_meeting->title; }), "Standup");
}

TEST_F(TranscriptEndpointsTest, PatchOfTheLiveMeetingWithACloudIdGoesToTheCloud) {
  sign_in();
  const auto meeting = start_recording("t_1", json{{"id", "t_1"}, {"title", "Old"}});
  auto res = patch(meeting.session_id, {{"title", "New title"}, {"replaceSpeakerNames", true}});
  ASSERT_EQ(res.status, 200) << res.body;
  const auto sent = cloud_->requests_to("/api/transcripts/t_1").back();
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(json::parse(sent.body), (json{{"title", "New title"}, {"replaceSpeakerNames", true}}));
  EXPECT_EQ((*live_transcript())["text"], "Alice: Let's start with the roadmap.");  // replaced by the cloud record
  ASSERT_EQ(cached().size(), 1u);
  EXPECT_EQ(cached()[0]["title"], "New title");

  cloud_->override_next("PATCH", "/api/transcripts/t_1", FakeReply::json(500, json{{"error", "Try later"}}));
  auto failed = patch(meeting.session_id, {{"title", "Local only"}});
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(meta_on_disk(meeting.session_id)->title, "Local only");  // local edits stay
  EXPECT_EQ(cached()[0]["title"], "New title");
}

TEST_F(TranscriptEndpointsTest, PatchOfAnOfflineMeetingChangesNothing) {
  sign_in();
  const auto offline = pending_session(1000);
  const auto before = meta_on_disk(offline.session_id);
  auto res = patch(offline.session_id, {{"title", "Renamed"}});
  EXPECT_EQ(json_of(res), (json{{"ok", true}}));
  EXPECT_EQ(meta_on_disk(offline.session_id), before);
  EXPECT_TRUE(cloud_->requests().empty());

  auto cloud = patch("t_2", {{"title", "Renamed"}});
  EXPECT_EQ(json_of(cloud)["title"], "Renamed");
  EXPECT_EQ(cached().size(), 1u);
}

TEST_F(TranscriptEndpointsTest, DeleteRemovesFromTheCacheOnlyAfterTheCloud) {
  sign_in();
  rt_->state->with([](RuntimeMutableState& s) {
    s.transcripts = {json{{"id", "t_1"}}, json{{"id", "t_2"}}, json{{"id", "t_1"}, {"dup", true}}};
  });
  auto missing = call(handle_tx_delete(*rt_, request("DELETE", "t_9")));
  EXPECT_EQ(missing.status, 502);
  EXPECT_EQ(json_of(missing)["error"], "Transcript not found");
  EXPECT_EQ(cached().size(), 3u);
  auto res = call(handle_tx_delete(*rt_, request("DELETE", "t_1")));
  EXPECT_EQ(json_of(res), (json{{"ok", true}}));
  EXPECT_EQ(cached(), (std::vector<json>{json{{"id", "t_2"}}}));
  EXPECT_FALSE(cloud_->transcript("t_1"));
}

TEST_F(TranscriptEndpointsTest, EveryRouteChecksTheToken) {
  auto no_token = tokenless("GET", "t_1");
  no_token.json_body = json::object();
  no_token.token_query = TokenQuery{};
  EXPECT_EQ(call(handle_tx_list(*rt_, no_token)).status, 403);
  EXPECT_EQ(call(handle_tx_get(*rt_, no_token)).status, 403);
  EXPECT_EQ(call(handle_tx_patch(*rt_, no_token)).status, 403);
  EXPECT_EQ(call(handle_tx_delete(*rt_, no_token)).status, 403);
  // The query token counts for the list only.
  no_token.token_query = TokenQuery{.token = rt_->ui_token};
  EXPECT_EQ(call(handle_tx_list(*rt_, no_token)).status, 200);
  EXPECT_EQ(call(handle_tx_get(*rt_, no_token)).status, 403);
  EXPECT_TRUE(cloud_->requests().empty());
}

}  // namespace
}  // namespace orvit::localui
