// The streaming backup upload: a session marked as streaming that receives the growing recording chunk by chunk,
// heartbeats, a seal at shutdown, and a delete after a cancel.

#include <fmt/format.h>

#include "cloud/api_client.hpp"
#include "cloud/call_helpers.hpp"
#include "cloud/upload_helpers.hpp"
#include "cloud/url.hpp"
#include "common/text.hpp"

namespace orvit::cloud {

namespace {

json text_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// A POST whose reply status is not looked at: reaching the service is success. A transport failure reads as the
// HTTP client's own text.
Task<Status> post_ignoring_status(const HttpClient& client, const CloudSettings& settings, std::string path, json body,
                                  std::chrono::milliseconds timeout) {
  auto request = detail::authed_request(settings, "POST", path, {});
  if (!request) co_return fail(std::move(request.error()));
  request->json_body(dump_compact(body));
  request->timeout = timeout;
  auto reply = co_await detail::send_call(client, std::move(*request), {});
  if (!reply) co_return fail(std::move(reply.error()));
  co_return Status{};
}

}  // namespace

Task<Result<std::string>> OrvitDesktopApiClient::start_streaming_upload(CloudSettings settings, std::string session_id,
                                                                        std::string title, std::string source_platform,
                                                                        std::optional<std::string> transcript_id,
                                                                        bool auto_finalize_on_orphan) const {
  static constexpr std::string_view kSentence = "Failed initializing streaming upload";
  auto request = detail::authed_request(settings, "POST", "/api/uploads/init", kSentence);
  if (!request) co_return fail(std::move(request.error()));
  const std::string_view language = text::trim(settings.dictation_language);
  const json body = {{"autoFinalizeOnOrphan", auto_finalize_on_orphan},
                     {"filename", session_id + ".wav"},
                     {"language", language.empty() || language == "auto" ? json(nullptr) : json(language)},
                     {"mimeType", "audio/wav"},
                     {"mode", settings.meeting_mode},
                     {"repairWavHeader", true},
                     {"sourcePlatform", source_platform},
                     {"sourceType", "desktop_meeting"},
                     {"streaming", true},
                     {"title", title},
                     {"transcriptId", text_or_null(transcript_id)}};
  request->json_body(dump_compact(body));
  request->timeout = settings_.uploads.streaming_init;
  auto reply = co_await detail::send_json_call(upload_http, std::move(*request), kSentence);
  if (!reply) co_return fail(std::move(reply.error()));
  auto id = reply->is_object() ? reply->find("uploadId") : reply->end();
  if (id == reply->end() || !id->is_string()) co_return fail("Server did not return uploadId", ErrorKind::kParse);
  co_return id->get<std::string>();
}

Task<Status> OrvitDesktopApiClient::upload_streaming_chunk(CloudSettings settings, std::string upload_id,
                                                           std::uint64_t chunk_index, std::string wav_bytes) const {
  static constexpr std::string_view kSentence = "Failed uploading live recording chunk";
  auto request = detail::authed_request(
      settings, "PUT", detail::upload_session_path(upload_id, fmt::format("/chunk?index={}", chunk_index)), kSentence);
  if (!request) co_return fail(std::move(request.error()));
  request->header("Content-Type", "audio/wav");
  request->body = std::move(wav_bytes);
  request->timeout = settings_.uploads.streaming_chunk;
  auto reply = co_await detail::send_call(upload_http, std::move(*request), kSentence);
  if (!reply) co_return fail(std::move(reply.error()));
  if (reply->head.is_success()) co_return Status{};
  const std::string text = detail::reply_text(*reply).value_or(std::string());
  if (text::contains(text, detail::kUploadAlreadyCompleted)) {
    co_return fail(Error(std::string(detail::kUploadAlreadyCompleted), ErrorKind::kHttpStatus, reply->status()));
  }
  co_return fail(detail::refusal(reply->status(), text));
}

Task<Status> OrvitDesktopApiClient::send_upload_heartbeat(CloudSettings settings, std::string upload_id, bool paused,
                                                          std::optional<std::string> title,
                                                          std::optional<std::string> transcript_id) const {
  const json body = {{"paused", paused}, {"title", text_or_null(title)}, {"transcriptId", text_or_null(transcript_id)}};
  co_return co_await post_ignoring_status(upload_http, settings, detail::upload_session_path(upload_id, "/heartbeat"),
                                          body, settings_.uploads.heartbeat);
}

Task<Status> OrvitDesktopApiClient::seal_streaming_upload_with_transcript(
    CloudSettings settings, std::string upload_id, std::optional<std::string> title,
    std::optional<std::string> transcript_id) const {
  const json body = {{"immediate", true},
                     {"paused", false},
                     {"title", text_or_null(title)},
                     {"transcriptId", text_or_null(transcript_id)}};
  co_return co_await post_ignoring_status(upload_http, settings, detail::upload_session_path(upload_id, "/seal"), body,
                                          settings_.uploads.seal);
}

Task<void> OrvitDesktopApiClient::delete_upload(CloudSettings settings, std::string upload_id) const {
  auto request = detail::authed_request(settings, "DELETE", detail::upload_session_path(upload_id), {});
  if (!request) co_return;
  request->timeout = settings_.uploads.remove;
  static_cast<void>(co_await upload_http.send(std::move(*request)));
}

}  // namespace orvit::cloud
