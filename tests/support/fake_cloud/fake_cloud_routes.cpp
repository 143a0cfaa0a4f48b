// The cloud service's endpoints as the fake answers them, over the in-memory FakeCloudState.

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"
#include "fake_cloud/fake_cloud_server.hpp"
#include "fake_cloud/fake_cloud_state.hpp"

namespace orvit::fake_cloud {

namespace {

using orvit::json;

json* find_transcript(FakeCloudState& state, const std::string& id) {
  for (auto& t : state.transcripts) {
    if (str(t, "id") == id) return &t;
  }
  return nullptr;
}

FakeReply session_reply(FakeCloudState& state, const std::string& email, const std::string& name) {
  const std::string token = fmt::format("tok_session_{}", state.next_id++);
  state.tokens.insert(token);
  return FakeReply::json(200, json{{"sessionToken", token},
                                   {"user", {{"email", email}, {"name", name.empty() ? "Test User" : name}}},
                                   {"activeOrgId", "org_1"}});
}

void seed(FakeCloudState& state) {
  state.tokens.insert(FakeCloudServer::kTestToken);
  state.orgs = {json{{"id", "org_1"}, {"name", "Acme"}, {"role", "admin"}},
                json{{"id", "org_2"}, {"name", "Side project"}, {"role", "member"}}};
  state.transcripts = {json{{"id", "t_1"},
                            {"title", "Weekly sync"},
                            {"text", "Alice: Let's start with the roadmap."},
                            {"starred", false},
                            {"createdAt", "2026-12-01T09:00:00+00:00"},
                            {"durationSeconds", 1820}},
                       json{{"id", "t_2"},
                            {"title", "Customer call"},
                            {"text", "Bob: Thanks for joining today."},
                            {"starred", true},
                            {"createdAt", "2026-12-02T15:30:00+00:00"},
                            {"durationSeconds", 2410}},
                       json{{"id", "a/b c"},
                            {"title", "Odd id"},
                            {"text", "An id that needs encoding."},
                            {"starred", false},
                            {"createdAt", "2026-12-03T08:00:00+00:00"},
                            {"durationSeconds", 60}}};
  state.glossary = {json{{"id", "g_1"}, {"term", "Orvit"}, {"pronunciationOrHint", nullptr}}};
}

// A deterministic stand-in for an MP3 file.
std::string audio_bytes() {
  std::string bytes = "ID3";
  bytes.resize(64 * 1024);
  for (std::size_t i = 3; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) & 0xFF);
  return bytes;
}

FakeReply audio_reply(const RecordedRequest& request) {
  const std::string bytes = audio_bytes();
  const auto range = request.header("Range");
  FakeReply reply = FakeReply::text(200, bytes, "audio/mpeg");
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (!range) return reply;
  std::size_t first = 0, last = bytes.size() - 1;
  if (std::sscanf(range->c_str(), "bytes=%zu-%zu", &first, &last) < 1 || first >= bytes.size() || first > last) {
    FakeReply refused = FakeReply::empty(416);
    refused.headers.emplace_back("Content-Range", fmt::format("bytes */{}", bytes.size()));
    return refused;
  }
  last = std::min(last, bytes.size() - 1);
  FakeReply partial = FakeReply::text(206, bytes.substr(first, last - first + 1), "audio/mpeg");
  partial.headers.emplace_back("Accept-Ranges", "bytes");
  partial.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, bytes.size()));
  return partial;
}

FakeReply export_reply(const json& transcript, const std::string& format) {
  if (format == "audio") {
    FakeReply reply = FakeReply::text(200, audio_bytes(), "audio/mpeg");
    reply.headers.emplace_back("Content-Disposition", "attachment");
    return reply;
  }
  const std::string body = fmt::format("{}\n\n{}\n", str(transcript, "title"), str(transcript, "text"));
  FakeReply reply = FakeReply::text(200, body, "text/plain; charset=utf-8");
  reply.headers.emplace_back("Content-Disposition",
                             fmt::format("attachment; filename=\"{}.{}\"", str(transcript, "title"), format));
  return reply;
}

// The end of a browser sign-in: the service sends the browser back to the desktop's loopback callback with a fresh
// session token and the desktop's nonce.
FakeReply browser_sign_in_redirect(FakeCloudState& state, const std::string& port, const std::string& nonce) {
  const std::string token = fmt::format("tok_browser_{}", state.next_id++);
  state.tokens.insert(token);
  FakeReply reply = FakeReply::empty(302);
  reply.headers.emplace_back("Location",
                             fmt::format("http://127.0.0.1:{}/auth/callback?token={}&nonce={}", port, token, nonce));
  return reply;
}

void install_browser_sign_in_routes(FakeCloudServer& server, FakeCloudState& state) {
  server.route("GET", "/api/auth/desktop-handoff", guarded(state, false, [](auto& s, auto& request, auto&) {
                 return browser_sign_in_redirect(s, request.query_param("port").value_or(""),
                                                 request.query_param("nonce").value_or(""));
               }));
  server.route("GET", "/api/auth/google/start", guarded(state, false, [](auto& s, auto& request, auto&) {
                 return browser_sign_in_redirect(s, request.query_param("desktopPort").value_or(""),
                                                 request.query_param("desktopNonce").value_or(""));
               }));
}

void install_auth_routes(FakeCloudServer& server, FakeCloudState& state) {
  install_browser_sign_in_routes(server, state);
  server.route("GET", "/api/auth/me", guarded(state, false, [](auto&, auto&, auto&) {
                 return FakeReply::json(200, json{{"emailMagicCodeAvailable", true}, {"user", nullptr}});
               }));
  server.route("POST", "/api/auth/mobile-claim", guarded(state, false, [](auto& s, auto& request, auto&) {
                 const json body = body_json(request);
                 if (str(body, "code") != "ABC123") return error_reply(400, "Invalid or expired pairing code");
                 return session_reply(s, "paired@example.com", "Paired User");
               }));
  server.route("POST", "/api/auth/email/start", guarded(state, false, [](auto&, auto& request, auto&) {
                 if (!text::contains(str(body_json(request), "email"), "@")) {
                   return error_reply(400, "Enter a valid email address");
                 }
                 return FakeReply::json(200, json{{"ok", true}, {"sent", true}});
               }));
  server.route("POST", "/api/auth/email/verify", guarded(state, false, [](auto& s, auto& request, auto&) {
                 const json body = body_json(request);
                 if (str(body, "code") != "123456") return error_reply(400, "Invalid or expired code");
                 return session_reply(s, str(body, "email"), str(body, "name"));
               }));
  server.route("POST", "/api/auth/login", guarded(state, false, [](auto& s, auto& request, auto&) {
                 const json body = body_json(request);
                 if (str(body, "email").starts_with("mfa@")) {
                   return FakeReply::json(200, json{{"mfaRequired", true}, {"token", "tok_partial"}});
                 }
                 if (str(body, "password") != "correct horse") return error_reply(401, "Invalid email or password");
                 return session_reply(s, str(body, "email"), "");
               }));
  server.route("POST", "/api/auth/register", guarded(state, false, [](auto& s, auto& request, auto&) {
                 const json body = body_json(request);
                 if (str(body, "password").size() < 8) return error_reply(400, "Password is too short");
                 return session_reply(s, str(body, "email"), str(body, "name"));
               }));
  server.route("GET", "/api/mobile/bootstrap", guarded(state, true, [](auto& s, auto&, auto&) {
                 return FakeReply::json(200, json{{"orgs", s.orgs},
                                                  {"transcripts", s.transcripts},
                                                  {"glossary", s.glossary},
                                                  {"voiceprints", json::array()},
                                                  {"activeOrgId", "org_1"},
                                                  {"user", {{"email", "test@example.com"}, {"name", "Test User"}}},
                                                  {"emailMagicCodeAvailable", true}});
               }));
}

void install_transcript_routes(FakeCloudServer& server, FakeCloudState& state) {
  server.route("GET", "/api/transcripts", guarded(state, true, [](auto& s, auto& request, auto&) {
                 const std::string q = text::ascii_lower(request.query_param("q").value_or(""));
                 const bool starred = request.query_param("starred").value_or("") == "1";
                 json list = json::array();
                 for (const auto& t : s.transcripts) {
                   if (starred && !t.value("starred", false)) continue;
                   if (!q.empty() && !text::contains(text::ascii_lower(str(t, "title")), q)) continue;
                   list.push_back(t);
                 }
                 return FakeReply::json(200, json{{"transcripts", list}});
               }));
  server.route("GET", "/api/transcripts/{}", guarded(state, true, [](auto& s, auto&, auto& params) {
                 const json* t = find_transcript(s, params[0]);
                 return t ? FakeReply::json(200, json{{"transcript", *t}}) : error_reply(404, "Transcript not found");
               }));
  server.route("PATCH", "/api/transcripts/{}", guarded(state, true, [](auto& s, auto& request, auto& params) {
                 json* t = find_transcript(s, params[0]);
                 if (!t) return error_reply(404, "Transcript not found");
                 const json body = body_json(request);
                 for (const char* key : {"title", "meetingNotes", "speakerNames"}) {
                   if (body.contains(key)) (*t)[key] = body[key];
                 }
                 return FakeReply::json(200, json{{"transcript", *t}});
               }));
  server.route("DELETE", "/api/transcripts/{}", guarded(state, true, [](auto& s, auto&, auto& params) {
                 auto it = std::find_if(s.transcripts.begin(), s.transcripts.end(),
                                        [&](const json& t) { return str(t, "id") == params[0]; });
                 if (it == s.transcripts.end()) return error_reply(404, "Transcript not found");
                 s.transcripts.erase(it);
                 return FakeReply::empty(204);
               }));
}

// Sharing, summaries, translation and the reconciliation steps with their fall-back.
void install_assistant_routes(FakeCloudServer& server, FakeCloudState& state) {
  server.route("POST", "/api/transcripts/{}/share", guarded(state, true, [](auto&, auto&, auto& params) {
                 return FakeReply::json(
                     200, json{{"url", "https://share.orvit.example/t/" + params[0]}, {"shareId", "sh_" + params[0]}});
               }));
  server.route("POST", "/api/transcripts/{}/share-to-org", guarded(state, true, [](auto&, auto& request, auto&) {
                 return FakeReply::json(200, json{{"ok", true}, {"orgId", str(body_json(request), "orgId")}});
               }));
  server.route("POST", "/api/transcripts/{}/insights", guarded(state, true, [](auto& s, auto&, auto& params) {
                 const json* t = find_transcript(s, params[0]);
                 if (!t) return error_reply(404, "Transcript not found");
                 return FakeReply::json(200, json{{"insights",
                                                   {{"summary", "Summary of " + str(*t, "title")},
                                                    {"actionItems", json::array({"Send the notes"})}}}});
               }));
  server.route("POST", "/api/transcripts/{}/translate", guarded(state, true, [](auto& s, auto& request, auto& p) {
                 const json* t = find_transcript(s, p[0]);
                 if (!t) return error_reply(404, "Transcript not found");
                 const std::string language = str(body_json(request), "targetLanguage");
                 return FakeReply::json(
                     200, json{{"targetLanguage", language}, {"text", "[" + language + "] " + str(*t, "text")}});
               }));
  for (const char* step : {"flagship", "ultra"}) {
    server.route("POST", fmt::format("/api/transcripts/{{}}/{}", step),
                 guarded(state, true, [step](auto& s, auto&, auto& params) {
                   json* t = find_transcript(s, params[0]);
                   if (!t) return error_reply(404, "Transcript not found");
                   (*t)["mode"] = step;
                   return FakeReply::json(200, json{{"transcript", *t}});
                 }));
  }
  server.route("POST", "/api/transcribe", guarded(state, true, [](auto& s, auto& request, auto&) {
                 if (text::starts_with(request.header("Content-Type").value_or(""), "multipart/form-data")) {
                   return transcribe_multipart(s, request);
                 }
                 const json body = body_json(request);
                 if (body.contains("uploadId")) return transcribe_uploaded(s, body);
                 json* t = find_transcript(s, str(body, "transcriptId"));
                 if (!t) return error_reply(400, "Nothing to transcribe");
                 (*t)["mode"] = str(body, "mode");
                 return FakeReply::json(200, json{{"transcript", *t}});
               }));
}

void install_library_routes(FakeCloudServer& server, FakeCloudState& state) {
  server.route("POST", "/api/vault/ask", guarded(state, true, [](auto&, auto& request, auto&) {
                 const json body = body_json(request);
                 return FakeReply::json(200, json{{"answer", "You asked: " + str(body, "question")},
                                                  {"sources", json::array({str(body, "transcriptId")})}});
               }));
  server.route("POST", "/api/glossary", guarded(state, true, [](auto& s, auto& request, auto&) {
                 const json body = body_json(request);
                 if (str(body, "term").empty()) return error_reply(400, "Term is required");
                 json entry = {{"id", fmt::format("g_{}", 100 + s.next_id++)},
                               {"term", str(body, "term")},
                               {"pronunciationOrHint", body.value("pronunciationOrHint", json())}};
                 s.glossary.push_back(entry);
                 return FakeReply::json(200, json{{"entry", entry}});
               }));
  server.route("DELETE", "/api/glossary/{}", guarded(state, true, [](auto& s, auto&, auto& params) {
                 auto it = std::find_if(s.glossary.begin(), s.glossary.end(),
                                        [&](const json& g) { return str(g, "id") == params[0]; });
                 if (it == s.glossary.end()) return error_reply(404, "Glossary term not found");
                 s.glossary.erase(it);
                 return FakeReply::empty(204);
               }));
  server.route("GET", "/api/transcripts/{}/export", guarded(state, true, [](auto& s, auto& request, auto& params) {
                 const json* t = find_transcript(s, params[0]);
                 if (!t) return error_reply(404, "Transcript not found");
                 return export_reply(*t, request.query_param("format").value_or("txt"));
               }));
  server.route("GET", "/api/transcripts/{}/audio", guarded(state, true, [](auto& s, auto& request, auto& params) {
                 if (!find_transcript(s, params[0])) return error_reply(404, "Audio not found");
                 return audio_reply(request);
               }));
  server.route("POST", "/api/dictation", guarded(state, true, [](auto&, auto& request, auto&) {
                 if (request.header("Content-Type").value_or("") != "audio/wav" || !request.body.starts_with("RIFF")) {
                   return error_reply(400, "Expected a WAV body");
                 }
                 const double seconds = request.body.size() > 44 ? (request.body.size() - 44) / 32000.0 : 0.0;
                 return FakeReply::json(200, json{{"ok", true},
                                                  {"text", "Hello from the fake cloud."},
                                                  {"rawText", "hello from the fake cloud"},
                                                  {"durationSeconds", seconds},
                                                  {"glossaryTermsApplied", 0},
                                                  {"transcriptId", nullptr}});
               }));
}

}  // namespace

json body_json(const RecordedRequest& request) {
  json value = json::parse(request.body, nullptr, false);
  return value.is_discarded() ? json::object() : value;
}

std::string str(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Handler guarded(FakeCloudState& state, bool authed, Locked fn) {
  return [&state, authed, fn = std::move(fn)](const RecordedRequest& request, const PathParams& params) {
    std::lock_guard lock(state.mutex);
    if (authed) {
      if (auto refused = check_auth(state, request)) return *refused;
    }
    return fn(state, request, params);
  };
}

FakeReply error_reply(int status, std::string message) { return FakeReply::json(status, json{{"error", message}}); }

std::optional<FakeReply> check_auth(FakeCloudState& state, const RecordedRequest& request) {
  const auto auth = request.header("Authorization").value_or("");
  if (!auth.starts_with("Bearer ") || !state.tokens.contains(auth.substr(7))) {
    return error_reply(401, "Unauthorized");
  }
  const bool org = request.header("X-Orvit-Org-Id").has_value();
  const bool skip = request.header("X-Orvit-Skip-Org").has_value();
  if (org == skip) return error_reply(400, "Exactly one workspace header is required");
  return std::nullopt;
}

void install_default_routes(FakeCloudServer& server, FakeCloudState& state) {
  {
    std::lock_guard lock(state.mutex);
    seed(state);
  }
  install_auth_routes(server, state);
  install_transcript_routes(server, state);
  install_assistant_routes(server, state);
  install_library_routes(server, state);
  install_upload_routes(server, state);
  install_live_routes(server, state);
}

}  // namespace orvit::fake_cloud
