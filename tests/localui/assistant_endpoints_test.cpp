// Transcript assistant and glossary endpoints against the fake cloud.

#include "localui/assistant_endpoints.hpp"

#include <gtest/gtest.h>

#include "endpoint_fixture.hpp"

namespace orvit::localui {
namespace {

using fixtures::EndpointTest;
using fixtures::FakeReply;
namespace fs = std::filesystem;
using AssistantHandler = boost::asio::awaitable<HttpResponse> (*)(DesktopRuntime, LocalRequest);

class AssistantEndpointsTest : public EndpointTest {
 protected:
  HttpResponse post(AssistantHandler handler, std::string id, std::optional<json> body = std::nullopt) {
    auto req = request("POST", std::move(id));
    req.json_body = std::move(body);
    return call(handler(*rt_, std::move(req)));
  }
  json sent_body(std::string_view path) {
    const auto sent = cloud_->requests_to(path);
    return sent.empty() ? json() : json::parse(sent.back().body);
  }
  std::vector<json> cached() {
    return rt_->state->with([](const RuntimeMutableState& s) { return s.transcripts; });
  }
};

TEST_F(AssistantEndpointsTest, MeetingsWithoutACloudIdAreRefusedBeforeAnyCloudCall) {
  sign_in();
  const auto meeting = start_recording();
  const std::string id = meeting.session_id;
  struct Case {
    AssistantHandler handler;
    std::optional<json> body;
    std::string message;
  } cases[] = {
      {handle_tx_insights, std::nullopt,
       "Speak for a few seconds first so live transcript turns are synced before generating a summary."},
      {handle_tx_translate, std::nullopt,
       "Speak for a few seconds first so live transcript turns are synced before translating."},
      {handle_tx_upgrade_ultimate, std::nullopt,
       "Finish the live recording before running multi-engine reconciliation."},
      {handle_tx_ask, json{{"question", "Who spoke?"}},
       "Waiting for the first live transcript segment before answering questions."},
      {handle_tx_share_to_org, json::object(),
       "Live cloud session is still initializing; try changing access in a moment."},
      {handle_tx_public_share, std::nullopt,
       "Live cloud session is still initializing; try copying the link in a moment."},
  };
  for (const auto& c : cases) {
    auto res = post(c.handler, id, c.body);
    EXPECT_EQ(res.status, 400) << c.message;
    EXPECT_EQ(json_of(res)["error"], c.message);
    // An id that could leave its folder has no cloud id either.
    EXPECT_EQ(post(c.handler, "../" + id, c.body).status, 400) << c.message;
  }
  EXPECT_TRUE(cloud_->requests().empty());

  // The question is checked first, whatever the id.
  for (const json& body : {json::object(), json{{"question", "   "}}, json{{"question", 7}}}) {
    auto res = post(handle_tx_ask, "mtg_000000000000", body);
    EXPECT_EQ(json_of(res)["error"], "Enter a question for Orvit.") << body;
  }
}

TEST_F(AssistantEndpointsTest, InsightsAskAndTheLocalIdOfASyncedMeeting) {
  sign_in();
  const auto synced = pending_session(1000, "t_1");
  auto insights = post(handle_tx_insights, synced.session_id);
  EXPECT_EQ(json_of(insights)["summary"], "Summary of Weekly sync");
  EXPECT_EQ(sent_body("/api/transcripts/t_1/insights"), json::object());
  auto answer = post(handle_tx_ask, "t_2", json{{"question", "  What was agreed?  "}});
  EXPECT_EQ(json_of(answer)["answer"], "You asked: What was agreed?");
  EXPECT_EQ(sent_body("/api/vault/ask"), (json{{"question", "What was agreed?"}, {"transcriptId", "t_2"}}));
  auto failed = post(handle_tx_insights, "t_missing");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(json_of(failed)["error"], "Transcript not found");
  EXPECT_TRUE(cached().empty());
}

TEST_F(AssistantEndpointsTest, TranslateTargetPrecedence) {
  sign_in();
  struct Case {
    std::optional<json> body;
    std::string target;
  } cases[] = {
      {std::nullopt, "en"},
      {json{{"targetLanguage", ""}}, "en"},
      {json{{"targetLanguage", nullptr}, {"language", "de"}}, "en"},
      {json{{"language", " de "}}, "de"},
      {json{{"targetLanguage", " fr "}, {"language", "de"}}, "fr"},
      {json::array(), "en"},
  };
  for (const auto& c : cases) {
    auto res = post(handle_tx_translate, "t_1", c.body);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(sent_body("/api/transcripts/t_1/translate"), (json{{"targetLanguage", c.target}}))
        << (c.body ? c.body->dump() : "(no body)");
  }
  EXPECT_TRUE(cached().empty());  // no "transcript" in these replies
  cloud_->override_next("POST", "/api/transcripts/t_1/translate",
                        FakeReply::json(200, json{{"transcript", {{"id", "t_1"}, {"language", "de"}}}}));
  post(handle_tx_translate, "t_1");
  EXPECT_EQ(cached(), (std::vector<json>{json{{"id", "t_1"}, {"language", "de"}}}));
}

TEST_F(AssistantEndpointsTest, UpgradePicksTheStepFallsBackOn404AndCaches) {
  sign_in();
  auto res = post(handle_tx_upgrade_ultimate, "t_1");
  EXPECT_EQ(json_of(res)["mode"], "ultra");
  EXPECT_EQ(sent_body("/api/transcripts/t_1/ultra"),
            (json{{"mode", "ultra"}, {"stream", false}, {"transcriptId", "t_1"}}));
  ASSERT_EQ(cached().size(), 1u);
  EXPECT_EQ(cached()[0]["mode"], "ultra");

  rt_->config->with([](DesktopConfig& c) { c.dictation_language = "ar"; });
  cloud_->override_next("POST", "/api/transcripts/t_2/flagship", FakeReply::json(404, json{{"error", "No step"}}));
  auto fallback = post(handle_tx_upgrade_ultimate, "t_2", json{{"mode", " FlagShip "}});
  EXPECT_EQ(fallback.status, 200) << fallback.body;
  const json expected = {{"language", "ar"}, {"mode", "flagship"}, {"stream", false}, {"transcriptId", "t_2"}};
  EXPECT_EQ(sent_body("/api/transcripts/t_2/flagship"), expected);
  EXPECT_EQ(sent_body("/api/transcribe"), expected);
  EXPECT_EQ(cached().front()["id"], "t_2");

  // Any other refusal is answered as it is.
  cloud_->override_next("POST", "/api/transcripts/t_2/ultra", FakeReply::json(409, json{{"error", "Busy"}}));
  auto refused = post(handle_tx_upgrade_ultimate, "t_2", json{{"mode", 5}});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(json_of(refused)["error"], "Busy");
}

TEST_F(AssistantEndpointsTest, ShareToOrgUnderTheAudioPolicyDeletesAFinishedWavNeverTheRecordingOne) {
  sign_in();
  set_orgs({{{"id", "org_z"}, {"settings", {{"zeroAudioPersist", true}}}}});
  const auto finished = pending_session(10'000, "t_1");
  auto res = post(handle_tx_share_to_org, "t_1", json{{"orgId", " org_z "}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(sent_body("/api/transcripts/t_1/share-to-org"), (json{{"orgId", "org_z"}}));
  EXPECT_FALSE(fs::exists(rt_->spool.wav_path(finished.session_id)));
  EXPECT_TRUE(fs::exists(rt_->spool.meta_path(finished.session_id)));

  // The recording meeting, once it has a cloud id: found by its path id, and left alone.
  const auto recording = start_recording("t_2", json{{"id", "t_2"}, {"title", "Live"}});
  feed_microphone(16'000);
  const auto before = fs::file_size(rt_->spool.wav_path(recording.session_id));
  cloud_->override_next("POST", "/api/transcripts/t_2/share-to-org",
                        FakeReply::json(200, json{{"transcript", {{"id", "t_2"}, {"zeroAudioPersist", true}}}}));
  auto live = post(handle_tx_share_to_org, recording.session_id, json{{"orgId", "org_other"}});
  EXPECT_EQ(live.status, 200);
  feed_microphone(16'000);
  EXPECT_GT(fs::file_size(rt_->spool.wav_path(recording.session_id)), before);
  EXPECT_EQ(rt_->state->with([](const RuntimeMutableState& s) { return s.active_live_transcript; }),
            (json{{"id", "t_2"}, {"zeroAudioPersist", true}}));
  EXPECT_EQ(cached().front()["id"], "t_2");

  // Private: no organization; a workspace that keeps audio deletes nothing.
  const auto kept = pending_session(10'000, "t_3");
  post(handle_tx_share_to_org, "t_3", json{{"orgId", "   "}});
  EXPECT_TRUE(fs::exists(rt_->spool.wav_path(kept.session_id)));
}

TEST_F(AssistantEndpointsTest, PublicShareCopiesTheLinkAndRetriesInThePersonalScope) {
  sign_in("org_1");
  const std::string url = "https://share.orvit.example/s/abc";
  cloud_->override_next("POST", "/api/transcripts/t_1/share", FakeReply::json(403, json{{"error", "Not allowed"}}));
  cloud_->override_next("POST", "/api/transcripts/t_1/share", FakeReply::json(200, json{{"shareUrl", url}}));
  auto res = post(handle_tx_public_share, "t_1");
  EXPECT_EQ(json_of(res), (json{{"shareUrl", url}}));
  EXPECT_EQ(fake_native::clipboard_text(), url);
  const auto sent = cloud_->requests_to("/api/transcripts/t_1/share");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("X-Orvit-Skip-Org"), "1");

  cloud_->override_next("POST", "/api/transcripts/t_1/share", FakeReply::json(403, json{{"error", "First"}}));
  cloud_->override_next("POST", "/api/transcripts/t_1/share", FakeReply::json(500, json{{"error", "Second"}}));
  EXPECT_EQ(json_of(post(handle_tx_public_share, "t_1"))["error"], "First");

  // No clipboard: the link is answered all the same.
  fake_native::Fixtures no_clipboard;
  no_clipboard.clipboard_available = false;
  fake_native::set_fixtures(no_clipboard);
  cloud_->override_next("POST", "/api/transcripts/t_2/share", FakeReply::json(200, json{{"shareUrl", "u2"}}));
  EXPECT_EQ(post(handle_tx_public_share, "t_2").status, 200);
}

TEST_F(AssistantEndpointsTest, GlossaryAddStoresTheWorkspaceAndDeleteUpdatesTheCache) {
  sign_in();
  auto added = post(handle_glossary_add, "", json{{"term", "  Kubernetes "}, {"pronunciationOrHint", "koo"}});
  EXPECT_EQ(json_of(added), (json{{"ok", true}}));
  EXPECT_EQ(sent_body("/api/glossary"), (json{{"pronunciationOrHint", nullptr}, {"term", "Kubernetes"}}));
  const auto glossary = rt_->state->with([](const RuntimeMutableState& s) { return s.glossary; });
  ASSERT_EQ(glossary.size(), 2u);  // the workspace came back with the new term
  EXPECT_EQ(glossary[1]["term"], "Kubernetes");
  EXPECT_EQ(rt_->state->with([](const RuntimeMutableState& s) { return s.orgs.size(); }), 2u);

  cloud_->override_next("GET", "/api/mobile/bootstrap", FakeReply::json(500, json{{"error", "Later"}}));
  EXPECT_EQ(post(handle_glossary_add, "", json{{"term", "Helm"}}).status, 200);
  EXPECT_EQ(rt_->state->with([](const RuntimeMutableState& s) { return s.glossary.size(); }), 2u);

  auto unknown = call(handle_glossary_delete(*rt_, request("DELETE", "g_404")));
  EXPECT_EQ(unknown.status, 502);
  EXPECT_EQ(json_of(unknown)["error"], "Glossary term not found");
  auto deleted = call(handle_glossary_delete(*rt_, request("DELETE", "g_1")));
  EXPECT_EQ(json_of(deleted), (json{{"ok", true}}));
  const auto left = rt_->state->with([](const RuntimeMutableState& s) { return s.glossary; });
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["term"], "Kubernetes");
}

TEST_F(AssistantEndpointsTest, HeaderTokenOnly) {
  for (AssistantHandler handler :
       {handle_tx_insights, handle_tx_translate, handle_tx_upgrade_ultimate, handle_tx_ask, handle_tx_share_to_org,
        handle_tx_public_share, handle_glossary_add, handle_glossary_delete}) {
    auto req = tokenless("POST", "t_1");
    req.token_query = TokenQuery{};
    req.token_query->token = rt_->ui_token;
    req.json_body = json{{"question", "q"}, {"term", "t"}};
    EXPECT_EQ(call(handler(*rt_, std::move(req))).status, 403);
  }
  EXPECT_TRUE(cloud_->requests().empty());
}

}  // namespace
}  // namespace orvit::localui
