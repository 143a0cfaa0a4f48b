#pragma once
// OrvitDesktopApiClient: the single doorway to the cloud service's REST API. It holds three HTTP clients (general
// calls, upload-session calls, downloads) on one transfer thread and offers every cloud call as a coroutine for the
// asynchronous runtime. Each call takes a copy of the settings it needs (CloudSettings), never blocks the calling
// thread, and fails with one display sentence: its own context sentence for a transport failure, the cleaned
// service message for a refusal (ErrorKind::kHttpStatus with the status), or a parse message (kParse).
// Copying the client copies the handles, not the connection pool. Calls may run concurrently from any thread;
// the client itself holds no lock and no mutable state.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_settings.hpp"
#include "cloud/http_client.hpp"
#include "cloud/http_types.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace orvit::cloud {

template <class T>
using Task = boost::asio::awaitable<T>;

// What every transcription call yields: id, title and a preview of at most 140 characters.
struct TranscriptRecord {
  std::string id;
  std::string title;
  std::string preview;
};

// The dictation reply.
struct DictationResponse {
  bool ok = false;
  std::string text;
  std::string raw_text;
  double duration_seconds = 0;
  std::uint64_t glossary_terms_applied = 0;
  std::optional<std::string> transcript_id;

  // Fails (kParse) when "ok" or "text" is missing, a value has the wrong type, or the bytes are not JSON.
  static Result<DictationResponse> parse(std::string_view body);
};

// A signed-in session as the service hands it out.
struct AuthSession {
  std::string session_token;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> active_org_id;
};

struct WorkspaceBootstrap {
  std::vector<json> orgs;
  std::vector<json> transcripts;
  std::vector<json> glossary;
  std::vector<json> voiceprints;
  std::optional<std::string> active_org_id;
  json user;  // null when absent
  bool email_magic_code_available = true;
};

// An export download: the open body (streamed by the caller) and what to save it as.
struct ExportDownload {
  BodyStream body;
  std::string content_type;
  std::optional<std::uint64_t> content_length;
  // A plain file name: never holds "/", "\" or a control character.
  std::string filename;
};

// An audio fetch: status (2xx, or 3xx as delivered), the range headers and the open body.
struct AudioFetch {
  int status = 0;
  std::string content_type;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  BodyStream body;
};

// The file name of a Content-Disposition value: "filename*=" (percent-decoded UTF-8) first, else "filename=";
// NUL, "/", "\" and every other control character removed; none when nothing usable is left.
std::optional<std::string> parse_disposition_filename(std::string_view header_value);

class OrvitDesktopApiClient {
 public:
  // The three clients with the default settings. Throws std::runtime_error only when libcurl cannot start at all.
  OrvitDesktopApiClient();
  explicit OrvitDesktopApiClient(const CloudClientSettings& settings);

  HttpClient http;
  HttpClient upload_http;
  HttpClient download_http;

  // --- conventions shared by every call ---

  // Adds `Authorization` and exactly one of `X-Orvit-Org-Id` / `X-Orvit-Skip-Org`. Fails with "Sign in to Orvit
  // Desktop first" without a credential, and (kTransport) when the bearer or org id holds control characters.
  static Result<HttpRequest> attach_auth_and_org(HttpRequest request, const CloudSettings& settings);
  // The JSON of a 2xx reply ({"ok": true} for a blank body); a refusal reads as clean_http_error_message; a 2xx
  // body that was cut off is a transport failure.
  static Result<json> read_json_response(const HttpReply& reply);
  // The transcript record of a transcription reply: JSON (optionally wrapped in "transcript") or JSON lines
  // ending in a "done" line.
  static Result<TranscriptRecord> parse_transcript_record(const HttpReply& reply, std::string_view fallback_title);
  static Result<AuthSession> parse_auth_session_response(const HttpReply& reply);

  // --- sign-in and workspace (the sign-in calls carry no credential and no workspace header) ---

  // Whether e-mail codes are offered; a refusal counts as offered.
  Task<Result<bool>> fetch_auth_me(std::string server_url) const;
  Task<Result<AuthSession>> claim_pairing_code(CloudSettings settings, std::string code) const;
  Task<Result<json>> request_email_code(CloudSettings settings, std::string email) const;
  Task<Result<AuthSession>> verify_email_code(CloudSettings settings, std::string email, std::string code,
                                              std::optional<std::string> name) const;
  Task<Result<AuthSession>> sign_in_with_password(CloudSettings settings, std::string email, std::string password,
                                                  bool register_account, std::optional<std::string> name) const;
  Task<Result<WorkspaceBootstrap>> fetch_workspace_bootstrap(CloudSettings settings) const;
  // The addresses that start a sign-in in the user's browser.
  static std::string desktop_handoff_url(std::string_view server_url, std::uint16_t port, std::string_view nonce);
  static std::string google_sign_in_url(std::string_view server_url, std::uint16_t port, std::string_view nonce);

  // --- transcripts, glossary, vault, dictation ---

  Task<Result<std::vector<json>>> list_transcripts(CloudSettings settings, std::optional<std::string> search,
                                                   bool starred) const;
  Task<Result<json>> get_transcript(CloudSettings settings, std::string id) const;
  Task<Result<json>> patch_transcript(CloudSettings settings, std::string id, json patch) const;
  Task<Result<json>> update_meeting_notes(CloudSettings settings, std::string id, std::string notes) const;
  Task<Status> delete_transcript(CloudSettings settings, std::string id) const;
  Task<Result<json>> create_share_link(CloudSettings settings, std::string id) const;
  Task<Result<json>> share_transcript_to_org(CloudSettings settings, std::string id,
                                             std::optional<std::string> org_id) const;
  Task<Result<json>> generate_insights(CloudSettings settings, std::string id) const;
  Task<Result<json>> translate_transcript(CloudSettings settings, std::string id, std::string target_language) const;
  // POSTs to the "flagship" or "ultra" step; a 404 there falls back to the general transcription endpoint.
  Task<Result<json>> upgrade_transcript_reconciliation(CloudSettings settings, std::string id, std::string mode) const;
  Task<Result<json>> ask_vault(CloudSettings settings, std::string id, std::string question) const;
  Task<Result<json>> add_glossary_term(CloudSettings settings, std::string term) const;
  Task<Status> delete_glossary_term(CloudSettings settings, std::string id) const;
  // Downloads are scoped by `org_id` / `skip_org` in place of the setting; the body is streamed by the caller.
  Task<Result<ExportDownload>> download_transcript_export(CloudSettings settings, std::string id, std::string format,
                                                          std::optional<std::string> org_id, bool skip_org) const;
  Task<Result<AudioFetch>> fetch_transcript_audio(CloudSettings settings, std::string id,
                                                  std::optional<std::string> org_id, bool skip_org,
                                                  std::optional<std::string> range) const;
  Task<Result<DictationResponse>> transcribe_dictation(CloudSettings settings, std::string wav_bytes,
                                                       std::string context_hint) const;

  const CloudClientSettings& settings() const { return settings_; }

 private:
  CloudClientSettings settings_;
};

}  // namespace orvit::cloud
