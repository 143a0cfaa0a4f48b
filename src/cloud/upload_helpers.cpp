#include "cloud/upload_helpers.hpp"

#include <fmt/format.h>

#include "cloud/call_helpers.hpp"
#include "cloud/upload_file.hpp"
#include "cloud/url.hpp"
#include "common/async_runtime.hpp"
#include "common/text.hpp"

namespace orvit::cloud::detail {

namespace {

// A transcription reply is small JSON; this only bounds a runaway body.
constexpr std::size_t kReplyBodyLimit = 32 * 1024 * 1024;

}  // namespace

std::string upload_session_path(std::string_view upload_id, std::string_view suffix) {
  return fmt::format("/api/uploads/{}{}", percent_encode(upload_id), suffix);
}

Result<std::uint64_t> recording_size(const UploadSource& source) {
  auto size = detail::file_size(source.path, source.pinned);
  if (!size) {
    return fail(std::move(size.error()).context(fmt::format("Failed inspecting recording {}", source.path.string())));
  }
  if (*size == 0) return fail("Recording file is empty");
  return size;
}

Task<Result<HttpRequest>> small_file_request(const OrvitDesktopApiClient& client, const CloudSettings& settings,
                                             std::string_view path_and_query, const UploadSource& file,
                                             std::uint64_t size_bytes, const AudioFileIdentity& identity,
                                             std::string_view sentence) {
  // A pointer capture: g++ 12 may destroy a closure inside a co_await expression twice.
  const UploadSource* source = &file;
  auto bytes = co_await run_blocking(
      client.file_reads(), [source, size_bytes] { return read_file_prefix(source->path, source->pinned, size_bytes); });
  if (!bytes) {
    co_return fail(std::move(bytes.error()).context(fmt::format("Failed reading meeting file {}", file.path.string())));
  }
  auto request = authed_request(settings, "POST", path_and_query, sentence);
  if (!request) co_return fail(std::move(request.error()));
  MultipartPart audio = form_field("audio", std::move(*bytes));
  audio.filename = identity.filename;
  audio.content_type = identity.mime_type;
  request->multipart.push_back(std::move(audio));
  co_return request;
}

Task<Result<TranscriptRecord>> send_small_file(const HttpClient& client, HttpRequest request, std::string_view sentence,
                                               std::uint64_t size_bytes, const UploadProgress& progress,
                                               std::string_view title) {
  report_progress(progress, size_bytes / 2, size_bytes);
  auto opened = co_await client.open(std::move(request));
  if (!opened) co_return fail(with_call_context(std::move(opened.error()), sentence));
  report_progress(progress, size_bytes, size_bytes);
  HttpReply reply;
  reply.head = std::move(opened->head);
  auto body = co_await opened->body.read_all(kReplyBodyLimit);
  if (body) {
    reply.body = std::move(*body);
  } else {
    reply.body_error = std::move(body.error());
  }
  co_return OrvitDesktopApiClient::parse_transcript_record(reply, title);
}

Task<Result<TranscriptRecord>> post_json_for_transcript(const HttpClient& client, const CloudSettings& settings,
                                                        std::string_view path_and_query, const json& body,
                                                        std::string_view sentence, std::string_view title) {
  auto request = authed_request(settings, "POST", path_and_query, sentence);
  if (!request) co_return fail(std::move(request.error()));
  request->json_body(dump_compact(body));
  auto reply = co_await send_call(client, std::move(*request), sentence);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return OrvitDesktopApiClient::parse_transcript_record(*reply, title);
}

std::optional<std::string> upload_language(const CloudSettings& settings) {
  const std::string& language = settings.dictation_language;
  if (language == "auto" || text::trim(language).empty()) return std::nullopt;
  return language;
}

std::string live_language(const CloudSettings& settings) {
  const std::string_view trimmed = text::trim(settings.dictation_language);
  return trimmed.empty() ? std::string("auto") : std::string(trimmed);
}

MultipartPart form_field(std::string name, std::string value) {
  MultipartPart part;
  part.name = std::move(name);
  part.data = std::move(value);
  return part;
}

void report_progress(const UploadProgress& progress, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(done, total);
}

}  // namespace orvit::cloud::detail
