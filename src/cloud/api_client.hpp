#pragma once
// OrvitDesktopApiClient: the single doorway to the cloud service's REST API. It holds three HTTP clients (general
// calls, upload-session calls, downloads) on one transfer thread and offers every cloud call as a coroutine for the
// asynchronous runtime. Each call takes a copy of the settings it needs (CloudSettings), never blocks the calling
// thread, and fails with one display sentence: its own context sentence for a transport failure, the cleaned
// service message for a refusal (ErrorKind::kHttpStatus with the status), or a parse message (kParse).
// Copying the client copies the handles, not the connection pool. Calls may run concurrently from any thread;
// the client itself holds no lock and no mutable state.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_settings.hpp"
#include "cloud/http_client.hpp"
#include "cloud/http_types.hpp"
#include "cloud/live_ws_stream.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace boost::asio {
class thread_pool;
}

namespace orvit::cloud {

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
  int status = 200;  // a 2xx as delivered
  BodyStream body;
  std::string content_type;
  std::optional<std::uint64_t> content_length;
  // A plain file name: never holds "/", "\" or a control character.
  std::string filename;
};

// An audio fetch: status (2xx, 3xx as delivered, or 416 for a range past the end), the range headers and the open
// body.
struct AudioFetch {
  int status = 0;
  std::string content_type;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  BodyStream body;
};

// Upload progress: bytes done, bytes in all. Called on the uploading task, one call at a time; must not block.
using UploadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The wait between chunk attempts. Completes after the given time, or fails (kCancelled) when the awaiting task is
// cancelled.
using RetrySleep = std::function<Task<Status>(std::chrono::milliseconds)>;

// How an audio or video file is announced to the service.
struct AudioFileIdentity {
  std::string filename;   // the path's last component, or "desktop_meeting.wav"
  std::string mime_type;  // by the lower-cased extension; "audio/wav" for anything unknown or none
};
AudioFileIdentity infer_audio_filename_and_mime(const std::filesystem::path& path);

// A file to upload: its path, whose name announces it, and for a file staged where others may write, the file the
// path must still lead to whenever it is opened (FileIdentity); a path that then leads elsewhere or through a link
// fails the upload (kIo) and nothing of the other file is sent.
struct UploadSource {
  UploadSource(std::filesystem::path file_path, std::optional<FileIdentity> pinned_file = std::nullopt)  // NOLINT
      : path(std::move(file_path)), pinned(pinned_file) {}
  std::filesystem::path path;
  std::optional<FileIdentity> pinned;
};

// A fresh upload session: its id and the chunk size the service asks for (clamped to 512 KiB .. 1 MiB).
struct ChunkedUploadInit {
  std::string upload_id;
  std::uint64_t chunk_bytes = 1'048'576;
};

// The end of a chunked upload run: the session holding the whole file, and the transcript that the service had
// already made from an earlier, shorter state of it (to be replaced), if any.
struct ChunkedUploadResult {
  std::string upload_id;
  std::optional<std::string> replaced_transcript_id;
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

  // --- uploads (one run is one sequential task; runs for different files may proceed at once) ---
  //
  // A file is never held whole: the chunked road streams each chunk from the file as it is sent (positioned reads
  // of a few kilobytes on the transfer thread), the small-file road (at most 4 MiB) reads the file once on the
  // client's own file-reading thread, never the caller's. Failures keep their kind and HTTP status: a refused
  // chunk is kHttpStatus with the service's status, a chunk that could not be sent kTransport, a file that could
  // not be read kIo.

  Task<Result<ChunkedUploadInit>> init_chunked_upload(CloudSettings settings, std::string filename,
                                                      std::uint64_t size_bytes, std::string mime_type) const;
  // Sends the file through an upload session and completes it. A non-blank `stored_upload_id` is resumed from the
  // service's own count of received bytes (a failed status check silently starts a fresh session); chunks are
  // tried 3 times with waits of 600 and 1,200 ms (through `chunk_retry_sleep`); a session the service reports as
  // already completed is restarted at most once per run.
  Task<Result<ChunkedUploadResult>> upload_file_in_chunks_resumable(CloudSettings settings, UploadSource source,
                                                                    std::string filename, std::string mime_type,
                                                                    std::uint64_t size_bytes,
                                                                    std::optional<std::string> stored_upload_id,
                                                                    UploadProgress progress) const;
  // upload_file_in_chunks_resumable, then the transcription request by upload id.
  Task<Result<TranscriptRecord>> transcribe_via_chunked_upload(CloudSettings settings, UploadSource source,
                                                               std::string filename, std::string mime_type,
                                                               std::uint64_t size_bytes, std::string title,
                                                               std::optional<std::string> source_platform,
                                                               std::optional<std::string> stored_upload_id,
                                                               UploadProgress progress) const;
  // A stored upload id (even a blank one) or a file over 4 MiB goes chunked; a smaller file goes as one multipart
  // request with progress (0, size), (size / 2, size) and (size, size) once the reply head has arrived.
  Task<Result<TranscriptRecord>> upload_meeting_file_resumable(CloudSettings settings, UploadSource source,
                                                               std::string title,
                                                               std::optional<std::string> source_platform,
                                                               std::optional<std::string> stored_upload_id,
                                                               UploadProgress progress) const;
  Task<Result<TranscriptRecord>> upload_meeting_file(CloudSettings settings, UploadSource source, std::string title,
                                                     std::optional<std::string> source_platform,
                                                     UploadProgress progress) const;

  // --- live meeting REST calls and the streaming backup (no retries here; the callers' loops decide) ---

  // The service's answer to the start, whole.
  Task<Result<json>> start_live_meeting(CloudSettings settings, std::string title, std::string source_platform) const;
  // POSTs a WAV slice starting `offset_seconds` into the recording (written with two decimals, whatever the
  // process locale).
  Task<Result<json>> append_live_meeting_chunk(CloudSettings settings, std::string live_meeting_id,
                                               double offset_seconds, std::uint32_t chunk_index,
                                               std::string wav_bytes) const;
  // The whole recording to the live meeting: a staged upload id or a file over 4 MiB goes through the upload
  // session (resumed), else one multipart request. Progress as for upload_meeting_file_resumable.
  Task<Result<TranscriptRecord>> finalize_live_meeting_resumable(CloudSettings settings, std::string live_meeting_id,
                                                                 std::filesystem::path wav_path, std::string title,
                                                                 std::string meeting_notes,
                                                                 std::optional<std::string> staged_upload_id,
                                                                 UploadProgress progress) const;
  // Opens a streaming upload session for spool session `session_id`; returns its upload id.
  Task<Result<std::string>> start_streaming_upload(CloudSettings settings, std::string session_id, std::string title,
                                                   std::string source_platform,
                                                   std::optional<std::string> transcript_id,
                                                   bool auto_finalize_on_orphan) const;
  // A refusal whose body names UPLOAD_ALREADY_COMPLETED fails with exactly that text (kHttpStatus).
  Task<Status> upload_streaming_chunk(CloudSettings settings, std::string upload_id, std::uint64_t chunk_index,
                                      std::string wav_bytes) const;
  // Both succeed whatever status the service answers; only a failure to reach it is an error.
  Task<Status> send_upload_heartbeat(CloudSettings settings, std::string upload_id, bool paused,
                                     std::optional<std::string> title, std::optional<std::string> transcript_id) const;
  Task<Status> seal_streaming_upload_with_transcript(CloudSettings settings, std::string upload_id,
                                                     std::optional<std::string> title,
                                                     std::optional<std::string> transcript_id) const;
  // Every outcome is dropped; nothing is sent without a credential.
  Task<void> delete_upload(CloudSettings settings, std::string upload_id) const;

  // --- the live meeting WebSocket ---

  // Connects, upgrades and hands back the open stream. Each opening step has its own limit (live_ws timeouts).
  Task<Result<LiveMeetingWsStream>> connect_live_meeting_stream(CloudSettings settings,
                                                                std::string live_meeting_id) const;

  const CloudClientSettings& settings() const { return settings_; }
  // The threads that read upload files (for the upload code of this library).
  boost::asio::thread_pool& file_reads() const { return *file_reads_; }

  // The wait between chunk attempts; a steady timer unless a test replaces it.
  RetrySleep chunk_retry_sleep;

 private:
  CloudClientSettings settings_;
  // File opens and small-file reads of uploads run here, off the caller's threads. Shared by copies.
  std::shared_ptr<boost::asio::thread_pool> file_reads_;
};

}  // namespace orvit::cloud
