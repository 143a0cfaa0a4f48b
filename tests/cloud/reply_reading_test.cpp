// Reading replies: the JSON reply rules over the wire, transcript records, sign-in sessions, the dictation reply
// and the workspace bootstrap.

#include <gmock/gmock.h>

#include "cloud_fixture.hpp"

namespace orvit::cloud::testing {
namespace {

class ReplyReading : public CloudTest {};

TEST_F(ReplyReading, JsonReplyTable) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::optional<json> value;  // expected success
    std::string error;          // expected message otherwise
    ErrorKind kind = ErrorKind::kOther;
    std::optional<int> status;
  };
  FakeReply cut = FakeReply::json(200, json{{"transcript", {{"id", "t_1"}, {"text", std::string(4000, 'x')}}}});
  cut.cut_after_bytes = 100;
  FakeReply cut_refusal = FakeReply::text(503, std::string(1000, 'y'));
  cut_refusal.cut_after_bytes = 10;
  const std::string latin1 = "{\"title\":\"caf\xE9\"}";
  const std::vector<Case> cases = {
      {"204 without body", FakeReply::empty(204), json{{"ok", true}}, "", ErrorKind::kOther, std::nullopt},
      {"blank 200", FakeReply::text(200, " \n\r\n\t "), json{{"ok", true}}, "", ErrorKind::kOther, std::nullopt},
      {"HTML 200", FakeReply::html(200, "<html><body>Hi</body></html>"), std::nullopt,
       "Unexpected server response format", ErrorKind::kParse, std::nullopt},
      {"HTML 502", FakeReply::html(502, "<html><title>502 Bad Gateway</title></html>"), std::nullopt,
       "Cloud server error (HTTP 502)", ErrorKind::kHttpStatus, 502},
      {"JSON 401", FakeReply::json(401, json{{"error", "Session  expired\n please sign in"}}), std::nullopt,
       "Session expired please sign in", ErrorKind::kHttpStatus, 401},
      {"latin-1 charset", FakeReply::text(200, latin1, "application/json; charset=ISO-8859-1"),
       json{{"title", "caf\xC3\xA9"}}, "", ErrorKind::kOther, std::nullopt},
      {"truncated 2xx", cut, std::nullopt, "Failed loading meeting", ErrorKind::kTransport, std::nullopt},
      {"truncated refusal counts as empty", cut_refusal, std::nullopt, "Cloud server error (HTTP 503)",
       ErrorKind::kHttpStatus, 503},
      {"nested 50,000 deep", FakeReply::text(200, std::string(50'000, '[') + std::string(50'000, ']')), std::nullopt,
       "Unexpected server response format", ErrorKind::kParse, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->override_next("GET", "/api/transcripts/t_1", c.reply);
    const auto result = run(client_.get_transcript(signed_in(), "t_1"));
    if (c.value) {
      ASSERT_TRUE(result.has_value()) << result.error().full_chain();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_EQ(result.error().kind(), c.kind);
      EXPECT_EQ(result.error().http_status(), c.status);
    }
  }
}

TEST_F(ReplyReading, TransportFailureReadsAsTheCallsSentence) {
  CloudSettings nowhere = signed_in();
  nowhere.server_url = "http://127.0.0.1:1";  // nothing listens on port 1
  const auto a = run(client_.list_transcripts(nowhere, std::nullopt, false));
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "Failed listing meetings");
  EXPECT_EQ(a.error().kind(), ErrorKind::kTransport);
  EXPECT_GE(a.error().chain().size(), 2u);  // curl's reason stays in the chain

  const auto b = run(client_.fetch_auth_me(nowhere.server_url));
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), "Failed reaching Orvit auth endpoint");
  const auto c = run(client_.delete_glossary_term(nowhere, "g_1"));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().chain().size(), 1u);  // no sentence of its own: the client's text
  EXPECT_NE(c.error().message(), "");
}

HttpReply reply_of(int status, std::string body, std::string content_type = "application/json") {
  HttpReply reply;
  reply.head.status = status;
  reply.head.headers.push_back({"Content-Type", std::move(content_type)});
  reply.body = std::move(body);
  return reply;
}

// `inner` under `depth` levels of arrays.
std::string in_arrays(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(ParseTranscriptRecord, Table) {
  const std::string text141 = std::string(139, 'a') + "\xC3\xA9\xC3\xA9";  // 141 characters, é last two
  struct Case {
    std::string name;
    HttpReply reply;
    std::optional<TranscriptRecord> record;
    std::string error;
  };
  HttpReply cut = reply_of(200, R"({"id":"t)");
  cut.body_error = Error("transfer closed with 20 bytes remaining to read", ErrorKind::kTransport);
  const std::vector<Case> cases = {
      {"plain", reply_of(200, R"({"id":"t1","title":"Call","text":"hi"})"), TranscriptRecord{"t1", "Call", "hi"}, ""},
      {"wrapped, no title", reply_of(200, R"({"transcript":{"id":"t2"}})"), TranscriptRecord{"t2", "Fallback", ""}, ""},
      {"preview of 140 characters", reply_of(200, json{{"id", "t3"}, {"text", text141}}.dump()),
       TranscriptRecord{"t3", "Fallback", text141.substr(0, text141.size() - 2)}, ""},
      {"ndjson, third line done",
       reply_of(200,
                "{\"type\":\"progress\",\"pct\":10}\r\nnot json\n{\"type\":\"done\",\"transcript\":{\"id\":\"t4\","
                "\"title\":\"N\"}}\n{\"type\":\"done\",\"transcript\":{\"id\":\"later\"}}\n"),
       TranscriptRecord{"t4", "N", ""}, ""},
      {"ndjson without done", reply_of(200, "{\"type\":\"progress\"}\n{\"type\":\"x\"}\n"), std::nullopt,
       "Missing transcript record in server response"},
      {"done without transcript", reply_of(200, "{\"type\":\"a\"}\n{\"type\":\"done\"}\n"), std::nullopt,
       "Missing transcript record in server response"},
      {"numeric id", reply_of(200, R"({"id":7})"), std::nullopt, "Missing transcript ID"},
      {"refusal", reply_of(413, "<html>413 Request Entity Too Large</html>", "text/html"), std::nullopt,
       "Cloud server error (HTTP 413)"},
      {"cut body", cut, std::nullopt, "transfer closed with 20 bytes remaining to read"},
      // The whole reply nests kMaxJsonDepth deep (the record is level 1), then one deeper.
      {"record at the depth cap", reply_of(200, R"({"id":"t5","x":)" + in_arrays(kMaxJsonDepth - 1) + "}"),
       TranscriptRecord{"t5", "Fallback", ""}, ""},
      {"record past the depth cap", reply_of(200, R"({"id":"t6","x":)" + in_arrays(kMaxJsonDepth) + "}"), std::nullopt,
       "Missing transcript record in server response"},
      {"done line 50,000 deep",
       reply_of(200, R"({"type":"done","transcript":{"id":"t7","x":)" + in_arrays(50'000) + "}}\n"), std::nullopt,
       "Missing transcript record in server response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = OrvitDesktopApiClient::parse_transcript_record(c.reply, "Fallback");
    if (c.record) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(result->id, c.record->id);
      EXPECT_EQ(result->title, c.record->title);
      EXPECT_EQ(result->preview, c.record->preview);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

TEST(ParseAuthSession, Table) {
  const std::string mfa =
      "Two-factor authentication is enabled on this account. Click 'Continue with Browser / Google' above to "
      "authorize Orvit Desktop.";
  struct Case {
    std::string name;
    HttpReply reply;
    std::optional<std::string> token;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"both tokens", reply_of(200, R"({"sessionToken":"s","token":"t","user":{"email":"e","name":3}})"), "s", ""},
      {"only token", reply_of(200, R"({"token":"t"})"), "t", ""},
      {"null sessionToken", reply_of(200, R"({"sessionToken":null,"token":"t"})"), std::nullopt,
       "Server response did not include a session token"},
      {"mfa wins over token", reply_of(200, R"({"mfaRequired":true,"token":"t"})"), std::nullopt, mfa},
      {"HTML 200", reply_of(200, "<html>ok</html>", "text/html"), std::nullopt,
       "Server response did not include a session token"},
      {"401 JSON", reply_of(401, R"({"error":"Invalid email or password"})"), std::nullopt,
       "Invalid email or password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = OrvitDesktopApiClient::parse_auth_session_response(c.reply);
    if (c.token) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(result->session_token, *c.token);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
  const auto full = OrvitDesktopApiClient::parse_auth_session_response(
      reply_of(200, R"({"sessionToken":"s","user":{"email":"e@x","name":"N"},"activeOrgId":"o"})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->email, "e@x");
  EXPECT_EQ(full->name, "N");
  EXPECT_EQ(full->active_org_id, "o");
}

TEST(DictationResponseParse, Table) {
  const auto minimal = DictationResponse::parse(R"({"ok":true,"text":"Hi","extra":1})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->text, "Hi");
  EXPECT_EQ(minimal->raw_text, "");
  EXPECT_EQ(minimal->duration_seconds, 0);
  EXPECT_EQ(minimal->glossary_terms_applied, 0u);
  EXPECT_EQ(minimal->transcript_id, std::nullopt);
  const auto full = DictationResponse::parse(
      R"({"ok":false,"text":"a","rawText":"b","durationSeconds":1.5,"glossaryTermsApplied":2,"transcriptId":"t"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(full->ok);
  EXPECT_EQ(full->duration_seconds, 1.5);
  EXPECT_EQ(full->glossary_terms_applied, 2u);
  EXPECT_EQ(full->transcript_id, "t");
  for (const char* bad : {R"({"text":"Hi"})", R"({"ok":true})", R"({"ok":"yes","text":"Hi"})",
                          R"({"ok":true,"text":"Hi","glossaryTermsApplied":-1})", "[]", "nope"}) {
    EXPECT_FALSE(DictationResponse::parse(bad).has_value()) << bad;
  }
}

TEST_F(ReplyReading, DictationReplies) {
  const std::string wav = "RIFF" + std::string(100, '\0');
  const auto ok = run(client_.transcribe_dictation(signed_in(), wav, "general"));
  ASSERT_TRUE(ok.has_value()) << ok.error().full_chain();
  EXPECT_EQ(ok->text, "Hello from the fake cloud.");

  server_->override_next("POST", "/api/dictation", FakeReply::json(200, json{{"ok", true}}));
  const auto missing_text = run(client_.transcribe_dictation(signed_in(), wav, "general"));
  ASSERT_FALSE(missing_text.has_value());
  EXPECT_EQ(missing_text.error().message(), "Invalid dictation JSON response");

  server_->override_next("POST", "/api/dictation", FakeReply::html(413, "<html><h1>Too large</h1></html>"));
  const auto too_large = run(client_.transcribe_dictation(signed_in(), wav, "general"));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().message(), "Cloud server error (HTTP 413)");
}

TEST_F(ReplyReading, SignInReplies) {
  const auto paired = run(client_.claim_pairing_code(signed_in(), "abc123"));
  ASSERT_TRUE(paired.has_value());
  EXPECT_TRUE(paired->session_token.starts_with("tok_session_"));
  EXPECT_EQ(paired->email, "paired@example.com");
  EXPECT_EQ(paired->active_org_id, "org_1");

  const auto wrong = run(client_.sign_in_with_password(signed_in(), "a@b.c", "nope", false, std::nullopt));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "Invalid email or password");
  EXPECT_EQ(wrong.error().http_status(), 401);

  const auto mfa = run(client_.sign_in_with_password(signed_in(), "mfa@b.c", "x", false, std::nullopt));
  ASSERT_FALSE(mfa.has_value());
  EXPECT_THAT(mfa.error().message(), ::testing::StartsWith("Two-factor authentication is enabled"));

  const auto bad_email = run(client_.request_email_code(signed_in(), "nobody"));
  ASSERT_FALSE(bad_email.has_value());
  EXPECT_EQ(bad_email.error().message(), "Enter a valid email address");

  // The probe: only a literal false turns e-mail codes off; a refusal leaves them on.
  const auto me = [&](FakeReply reply) {
    server_->override_next("GET", "/api/auth/me", std::move(reply));
    return run(client_.fetch_auth_me(server_->url()));
  };
  EXPECT_EQ(me(FakeReply::json(200, json{{"emailMagicCodeAvailable", false}})), false);
  EXPECT_EQ(me(FakeReply::json(200, json{{"emailMagicCodeAvailable", "false"}})), true);
  EXPECT_EQ(me(FakeReply::html(200, "<html></html>")), true);
  EXPECT_EQ(me(FakeReply::json(500, json{{"emailMagicCodeAvailable", false}})), true);
}

TEST_F(ReplyReading, WorkspaceBootstrapPicksItsItems) {
  const auto real = run(client_.fetch_workspace_bootstrap(signed_in("org_1")));
  ASSERT_TRUE(real.has_value()) << real.error().full_chain();
  EXPECT_EQ(real->orgs.size(), 2u);
  EXPECT_EQ(real->transcripts.size(), 3u);
  EXPECT_EQ(real->active_org_id, "org_1");
  EXPECT_EQ(real->user["email"], "test@example.com");

  const auto with = [&](json body) {
    server_->override_next("GET", "/api/mobile/bootstrap", FakeReply::json(200, body));
    auto result = run(client_.fetch_workspace_bootstrap(signed_in()));
    EXPECT_TRUE(result.has_value());
    return result.value_or(WorkspaceBootstrap{});
  };
  const auto organizations = with(json{{"organizations", json::array({1, 2})}, {"emailMagicCodeAvailable", false}});
  EXPECT_EQ(organizations.orgs.size(), 2u);
  EXPECT_FALSE(organizations.email_magic_code_available);
  const auto null_orgs = with(json{{"orgs", nullptr}, {"organizations", json::array({1})}, {"glossary", 3}});
  EXPECT_TRUE(null_orgs.orgs.empty());
  EXPECT_TRUE(null_orgs.glossary.empty());
  EXPECT_TRUE(null_orgs.user.is_null());
  EXPECT_TRUE(null_orgs.email_magic_code_available);
  EXPECT_EQ(null_orgs.active_org_id, std::nullopt);
}

}  // namespace
}  // namespace orvit::cloud::testing
