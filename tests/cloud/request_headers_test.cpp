// What goes on the wire: default headers, credential and workspace headers, URLs and request bodies.

#include <gmock/gmock.h>

#include "cloud_fixture.hpp"
#include "runtime/config.hpp"

namespace orvit::cloud::testing {
namespace {

using ::testing::HasSubstr;

class RequestHeaders : public CloudTest {};

TEST_F(RequestHeaders, WorkspaceHeaderMatrix) {
  struct Case {
    std::optional<std::string> org;
    std::optional<std::string> expect_org_header;  // none: X-Orvit-Skip-Org "1"
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},         {"   ", std::nullopt}, {"personal", std::nullopt},
      {" Personal ", std::nullopt}, {"PERSONAL", std::nullopt}, {" org_1 ", "org_1"},  {"org_2", "org_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.org.value_or("<none>"));
    ASSERT_TRUE(run(client_.get_transcript(signed_in(c.org), "t_1")).has_value());
    const auto r = last_request();
    EXPECT_EQ(r.header("X-Orvit-Org-Id"), c.expect_org_header);
    EXPECT_EQ(r.header("X-Orvit-Skip-Org"), c.expect_org_header ? std::nullopt : std::optional<std::string>("1"));
  }
}

TEST_F(RequestHeaders, DefaultHeadersAndBearer) {
  ASSERT_TRUE(run(client_.get_transcript(signed_in(), "t_1")).has_value());
  const auto r = last_request();
  EXPECT_EQ(r.header("X-Orvit-Client"), "desktop");
  EXPECT_EQ(r.header("User-Agent"), "OrvitDesktop/1.4.10 (linux)");
  EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + FakeCloudServer::kTestToken);
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
  EXPECT_EQ(r.header("Expect"), std::nullopt);

  // The bearer is whatever the settings hand over, trimmed (the API key when both are set).
  CloudSettings padded = signed_in();
  padded.bearer = "  " + std::string(FakeCloudServer::kTestToken) + " ";
  ASSERT_TRUE(run(client_.get_transcript(padded, "t_1")).has_value());
  EXPECT_EQ(last_request().header("Authorization"), std::string("Bearer ") + FakeCloudServer::kTestToken);
}

TEST_F(RequestHeaders, SettingsFromTheConfigurationPreferTheApiKey) {
  DesktopConfig config;
  config.server_url = "  " + server_->url() + "// ";
  config.session_token = "tok_session_unused";
  config.api_key = std::string(" ") + FakeCloudServer::kTestToken + " ";
  config.active_org_id = " PERSONAL";
  const auto loaded = run(client_.get_transcript(cloud_settings_from(config), "t_1"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().full_chain();
  const auto r = last_request();
  EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + FakeCloudServer::kTestToken);
  EXPECT_EQ(r.header("X-Orvit-Skip-Org"), "1");

  config.api_key = "   ";  // a blank key falls back to the session token
  config.session_token = FakeCloudServer::kTestToken;
  ASSERT_TRUE(run(client_.get_transcript(cloud_settings_from(config), "t_1")).has_value());
}

TEST_F(RequestHeaders, NoCredentialSendsNothing) {
  CloudSettings signed_out = signed_in();
  for (const std::optional<std::string>& bearer : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    signed_out.bearer = bearer;
    const auto transcript = run(client_.get_transcript(signed_out, "t_1"));
    ASSERT_FALSE(transcript.has_value());
    EXPECT_EQ(transcript.error().message(), "Sign in to Orvit Desktop first");
    const auto bootstrap = run(client_.fetch_workspace_bootstrap(signed_out));
    ASSERT_FALSE(bootstrap.has_value());
    EXPECT_EQ(bootstrap.error().message(), "Sign in to Orvit Desktop first");
    const auto audio = run(client_.fetch_transcript_audio(signed_out, "t_1", std::nullopt, false, std::nullopt));
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error().message(), "Sign in to Orvit Desktop first");
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(RequestHeaders, ControlCharactersInHeaderValuesAreRefusedBeforeSending) {
  CloudSettings forged_bearer = signed_in();
  forged_bearer.bearer = "tok_test\r\nX-Injected: 1";
  const auto a = run(client_.get_transcript(forged_bearer, "t_1"));
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "Failed loading meeting");

  const auto b = run(client_.list_transcripts(signed_in("org\n1"), std::nullopt, false));
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), "Failed listing meetings");

  const auto c = run(client_.download_transcript_export(signed_in(), "t_1", "txt", "org\x01", false));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "Export download failed");

  const auto d = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, "bytes=0-1\r\nA: b"));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "Audio fetch failed");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(RequestHeaders, IdsAndFreeTextArePercentEncoded) {
  const auto t = run(client_.get_transcript(signed_in(), "a b?c"));
  EXPECT_EQ(last_request().target, "/api/transcripts/a%20b%3Fc");

  ASSERT_TRUE(run(client_.list_transcripts(signed_in(), "  weekly sync ", true)).has_value());
  EXPECT_EQ(last_request().target, "/api/transcripts?limit=100&q=weekly%20sync&starred=1");
  ASSERT_TRUE(run(client_.list_transcripts(signed_in(), "   ", false)).has_value());
  EXPECT_EQ(last_request().target, "/api/transcripts?limit=100");

  CloudSettings dictation = signed_in();
  dictation.dictation_language = "pt-BR";
  dictation.dictation_style = "clean & tidy";
  dictation.save_dictations_to_vault = true;
  const std::string wav = "RIFF" + std::string(60, '\0');
  ASSERT_TRUE(run(client_.transcribe_dictation(dictation, wav, "email/reply")).has_value());
  const auto r = last_request();
  EXPECT_EQ(r.target,
            "/api/dictation?language=pt-BR&style=clean%20%26%20tidy&contextHint=email%2Freply&saveToVault=true");
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(wav.size()));
  EXPECT_EQ(r.body, wav);
}

// An id that would name another path at the service is refused before anything is sent, whatever the call.
TEST_F(RequestHeaders, IdsThatWouldNameAnotherPathAreNeverSent) {
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "a\nb", "\x7f"}) {
    SCOPED_TRACE(::testing::PrintToString(id));
    server_->clear_requests();
    EXPECT_FALSE(run(client_.get_transcript(signed_in(), id)).has_value());
    EXPECT_FALSE(run(client_.delete_transcript(signed_in(), id)).has_value());
    EXPECT_FALSE(run(client_.delete_glossary_term(signed_in(), id)).has_value());
    EXPECT_FALSE(run(client_.fetch_transcript_audio(signed_in(), id, std::nullopt, false, std::nullopt)).has_value());
    EXPECT_TRUE(server_->requests().empty());
  }
}

TEST_F(RequestHeaders, CallBodies) {
  const CloudSettings s = signed_in("org_1");
  struct Case {
    std::function<boost::asio::awaitable<bool>()> call;
    std::string method, target, body;
  };
  auto ok = [](auto result) { return result.has_value(); };
  const OrvitDesktopApiClient& c = client_;
  const json title_patch = {{"title", "T"}};
  const std::vector<Case> cases = {
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.patch_transcript(s, "t_1", title_patch)); },
       "PATCH", "/api/transcripts/t_1", R"({"title":"T"})"},
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.update_meeting_notes(s, "t_1", " n ")); },
       "PATCH", "/api/transcripts/t_1", R"({"meetingNotes":" n "})"},
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.create_share_link(s, "t_1")); }, "POST",
       "/api/transcripts/t_1/share", "{}"},
      {[&]() -> boost::asio::awaitable<bool> {
         co_return ok(co_await c.share_transcript_to_org(s, "t_1", std::nullopt));
       },
       "POST", "/api/transcripts/t_1/share-to-org", R"({"orgId":""})"},
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.generate_insights(s, "t_1")); }, "POST",
       "/api/transcripts/t_1/insights", "{}"},
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.translate_transcript(s, "t_1", "de")); }, "POST",
       "/api/transcripts/t_1/translate", R"({"targetLanguage":"de"})"},
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.ask_vault(s, "t_1", "  why? ")); }, "POST",
       "/api/vault/ask", R"({"question":"why?","transcriptId":"t_1"})"},
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.add_glossary_term(s, " Kubernetes ")); }, "POST",
       "/api/glossary", R"({"pronunciationOrHint":null,"term":"Kubernetes"})"},
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.delete_glossary_term(s, "g_1")); }, "DELETE",
       "/api/glossary/g_1", ""},
      {[&]() -> boost::asio::awaitable<bool> { co_return ok(co_await c.delete_transcript(s, "t_2")); }, "DELETE",
       "/api/transcripts/t_2", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    EXPECT_TRUE(run(tc.call()));
    const auto r = last_request();
    EXPECT_EQ(r.method, tc.method);
    EXPECT_EQ(r.target, tc.target);
    EXPECT_EQ(r.body, tc.body);
    EXPECT_EQ(r.header("X-Orvit-Org-Id"), "org_1");
    if (!tc.body.empty()) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
  EXPECT_EQ(server_->glossary().size(), 1u);  // "Orvit" deleted, "Kubernetes" added
  EXPECT_FALSE(server_->transcript("t_2").has_value());
}

TEST_F(RequestHeaders, SignInCallsCarryNoCredentialAndNormalizeTheirInput) {
  CloudSettings s;
  s.server_url = server_->url() + "///";
  s.bearer = "tok_should_not_be_sent";
  s.active_org_id = "org_1";

  const auto claimed = run(client_.claim_pairing_code(s, "  abc123 "));
  ASSERT_TRUE(claimed.has_value()) << claimed.error().full_chain();
  auto r = last_request();
  EXPECT_EQ(r.target, "/api/auth/mobile-claim");
  EXPECT_EQ(r.body, R"j({"code":"ABC123","deviceName":"Orvit Desktop (linux)"})j");
  EXPECT_EQ(r.header("Authorization"), std::nullopt);
  EXPECT_EQ(r.header("X-Orvit-Org-Id"), std::nullopt);
  EXPECT_EQ(r.header("X-Orvit-Skip-Org"), std::nullopt);
  EXPECT_EQ(r.header("X-Orvit-Client"), "desktop");

  ASSERT_TRUE(run(client_.verify_email_code(s, " a@b.c ", " 123456 ", std::string("  "))).has_value());
  EXPECT_EQ(last_request().body, R"({"code":"123456","email":"a@b.c","name":null})");
  ASSERT_TRUE(run(client_.sign_in_with_password(s, " new@b.c ", " pass word ", true, std::nullopt)).has_value());
  r = last_request();
  EXPECT_EQ(r.target, "/api/auth/register");
  EXPECT_EQ(r.body, R"({"email":"new@b.c","name":null,"password":" pass word "})");
  EXPECT_EQ(r.header("Authorization"), std::nullopt);
  ASSERT_TRUE(run(client_.sign_in_with_password(s, "a@b.c", "correct horse", false, "Ann")).has_value());
  EXPECT_EQ(last_request().body, R"({"email":"a@b.c","password":"correct horse"})");
  ASSERT_TRUE(run(client_.request_email_code(s, " a@b.c ")).has_value());
  EXPECT_EQ(last_request().body, R"({"email":"a@b.c"})");
  ASSERT_TRUE(run(client_.fetch_auth_me(server_->url() + "//")).has_value());
  EXPECT_EQ(last_request().target, "/api/auth/me");
}

TEST(BrowserSignInUrls, CarryPortAndEncodedNonce) {
  EXPECT_EQ(OrvitDesktopApiClient::desktop_handoff_url("https://cloud.orvit.example/", 51234, "dn_ab/c"),
            "https://cloud.orvit.example/api/auth/desktop-handoff?port=51234&nonce=dn_ab%2Fc");
  EXPECT_EQ(OrvitDesktopApiClient::google_sign_in_url(" https://x.example// ", 80, "dn_1"),
            "https://x.example/api/auth/google/start?client=desktop&desktopPort=80&desktopNonce=dn_1");
}

}  // namespace
}  // namespace orvit::cloud::testing
