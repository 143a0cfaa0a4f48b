// Resumable chunked upload: an upload session on the service, filled chunk by chunk and completed. A run resumes
// from the service's own count of received bytes and holds one chunk in memory at a time.

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <limits>

#include "cloud/api_client.hpp"
#include "cloud/call_helpers.hpp"
#include "cloud/error_text.hpp"
#include "cloud/upload_file.hpp"
#include "cloud/upload_helpers.hpp"
#include "cloud/url.hpp"
#include "common/async_runtime.hpp"
#include "common/text.hpp"

namespace orvit::cloud {

namespace {

using detail::authed_request;

constexpr std::uint64_t kMinChunkBytes = 524'288;
constexpr std::uint64_t kMaxChunkBytes = 1'048'576;
constexpr int kChunkAttempts = 3;
constexpr std::chrono::milliseconds kRetryStep{600};

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON integer as unsigned; 0 for anything else (absent, negative, fractional, not a number).
std::uint64_t u64_or_zero(const json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return 0;
  return value->get<std::uint64_t>();
}

// "chunkBytes" clamped to 512 KiB .. 1 MiB when it is an integer (a negative one counts as too small).
std::optional<std::uint64_t> clamped_chunk_bytes(const json& reply) {
  const json* value = member(reply, "chunkBytes");
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned()) return kMinChunkBytes;
  return std::clamp(value->get<std::uint64_t>(), kMinChunkBytes, kMaxChunkBytes);
}

std::optional<std::string> non_empty_text(const json* value, bool trim) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& raw = value->get_ref<const std::string&>();
  const std::string_view text = trim ? text::trim(raw) : std::string_view(raw);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// What the service said about one chunk.
enum class ChunkOutcome { kStored, kSessionCompleted };
struct ChunkReply {
  ChunkOutcome outcome = ChunkOutcome::kStored;
  std::string refusal_body;  // the body of an already-completed refusal
};

// The chunk step: up to 3 attempts of one PUT, waiting 600 ms then 1,200 ms between them. The chunk's bytes go
// straight from the file to the connection (positioned reads as they are sent, on the transfer thread), so no
// chunk is held in memory and a retry reads them again. Signing the request, a failed file read and
// cancellation end the run at once.
Task<Result<ChunkReply>> put_upload_chunk(const OrvitDesktopApiClient& client, const CloudSettings& settings,
                                          const std::string& upload_id, std::uint64_t index, const UploadSource& source,
                                          std::uint64_t offset, std::uint64_t length) {
  std::optional<Error> last_error;
  for (int attempt = 1; attempt <= kChunkAttempts; ++attempt) {
    auto request = authed_request(settings, "PUT",
                                  detail::upload_session_path(upload_id, fmt::format("/chunk?index={}", index)), {});
    if (!request) co_return fail(std::move(request.error()));
    request->header("Content-Type", "application/octet-stream");
    request->body_file = FileBodyRange{source.path.string(), offset, length, source.pinned};
    request->timeout = client.settings().uploads.chunk;

    auto reply = co_await client.upload_http.send(std::move(*request));
    if (!reply) {
      const ErrorKind kind = reply.error().kind();
      if (kind == ErrorKind::kCancelled || kind == ErrorKind::kIo) co_return fail(std::move(reply.error()));
      last_error = Error(fmt::format("Upload chunk {} network error: {}", index, reply.error().message()),
                         ErrorKind::kTransport);
    } else if (reply->head.is_success()) {
      co_return ChunkReply{};
    } else {
      std::string text = detail::reply_text(*reply).value_or(std::string());
      if (text::contains(text, detail::kUploadAlreadyCompleted))
        co_return ChunkReply{ChunkOutcome::kSessionCompleted, text};
      const int status = reply->status();
      last_error = Error(fmt::format("Upload chunk {} failed: {}", index,
                                     clean_http_error_message(static_cast<std::uint16_t>(status), text)),
                         ErrorKind::kHttpStatus, status);
    }
    if (attempt < kChunkAttempts) {
      if (auto slept = co_await client.chunk_retry_sleep(kRetryStep * attempt); !slept) {
        co_return fail(std::move(slept.error()));
      }
    }
  }
  co_return fail(std::move(*last_error));
}

// The working state of one run of upload_file_in_chunks_resumable, with its steps.
struct UploadRun {
  UploadRun(const OrvitDesktopApiClient& c, const CloudSettings& s, const std::string& name, const std::string& mime,
            std::uint64_t size_bytes, const UploadProgress& on_progress)
      : client(c), settings(s), filename(name), mime_type(mime), size(size_bytes), progress(on_progress) {}

  const OrvitDesktopApiClient& client;
  const CloudSettings& settings;
  const std::string& filename;
  const std::string& mime_type;
  const std::uint64_t size;
  const UploadProgress& progress;

  std::optional<std::string> upload_id;
  std::uint64_t chunk_bytes = kMaxChunkBytes;
  std::uint64_t bytes_done = 0;
  std::uint64_t chunk_index = 0;
  bool completed = false;
  bool restarted = false;
  std::optional<std::string> replaced_transcript_id;

  void report(std::uint64_t done) const { detail::report_progress(progress, done, size); }

  // Step 1: the status of a stored session. Every failure is ignored (a fresh session follows); only a cancelled
  // run ends here.
  Task<Status> resume_check(std::string stored_id) {
    auto request = authed_request(settings, "GET", detail::upload_session_path(stored_id), {});
    if (!request) co_return Status{};
    request->timeout = client.settings().uploads.status;
    auto reply = co_await client.upload_http.send(std::move(*request));
    if (!reply) {
      if (reply.error().kind() == ErrorKind::kCancelled) co_return fail(std::move(reply.error()));
      co_return Status{};
    }
    auto status = OrvitDesktopApiClient::read_json_response(*reply);
    if (!status) co_return Status{};

    const json* completed_value = member(*status, "completed");
    const bool session_completed =
        completed_value != nullptr && completed_value->is_boolean() && completed_value->get<bool>();
    const json* contiguous = member(*status, "contiguousReceivedBytes");
    const std::uint64_t received = u64_or_zero(contiguous != nullptr ? contiguous : member(*status, "receivedBytes"));
    if (auto bytes = clamped_chunk_bytes(*status)) chunk_bytes = *bytes;
    const std::uint64_t next_index = u64_or_zero(member(*status, "nextChunkIndex"));
    auto finalized_id = non_empty_text(member(*status, "finalizedTranscriptId"), true);

    if (session_completed && received < size) {
      // The service finished an older, shorter state of this file: its transcript is replaced by a fresh session.
      replaced_transcript_id = std::move(finalized_id);
      co_return Status{};
    }
    upload_id = std::move(stored_id);
    completed = session_completed;
    // Received bytes without a next index (or the other way round) cannot both be true: sending from the byte
    // count at chunk 0 would make the tail of the file the whole upload. The same session starts again at chunk 0
    // instead, as for a count beyond the file.
    const bool counts_agree = (received == 0) == (next_index == 0);
    if (!completed && received <= size && counts_agree) {
      bytes_done = received;
      chunk_index = next_index;
      report(received);
    }
    co_return Status{};
  }

  Task<Status> begin_session() {
    auto init = co_await client.init_chunked_upload(settings, filename, size, mime_type);
    if (!init) co_return fail(std::move(init.error()));
    upload_id = std::move(init->upload_id);
    chunk_bytes = init->chunk_bytes;
    co_return Status{};
  }

  // The already-completed rule; true when the run counts as completed, false when it starts over in a fresh
  // session.
  Task<Result<bool>> on_already_completed(const std::string& body, std::uint64_t chunk_length) {
    const std::optional<json> reply = detail::parse_reply_json(body);
    if (reply) {
      if (auto id = non_empty_text(member(*reply, "finalizedTranscriptId"), false)) replaced_transcript_id = id;
    }
    if (restarted) co_return true;
    const std::uint64_t assembled = reply ? u64_or_zero(member(*reply, "assembledSize")) : 0;
    if ((assembled != 0 && assembled < size) || saturating_add(bytes_done, chunk_length) < size) {
      restarted = true;
      if (auto begun = co_await begin_session(); !begun) co_return fail(std::move(begun.error()));
      bytes_done = 0;
      chunk_index = 0;
      co_return false;
    }
    co_return true;
  }

  // Step 4: every chunk from bytes done on, in order.
  Task<Status> send_chunks(const UploadSource& file) {
    // The file is opened once up front, so a missing or unreadable file ends the run before any chunk is sent.
    const UploadSource* source = &file;  // a plain capture: see put_upload_chunk
    auto opened = co_await run_blocking(client.file_reads(),
                                        [source] { return detail::UploadFile::open(source->path, source->pinned); });
    if (!opened) co_return fail(std::move(opened.error()));
    while (bytes_done < size) {
      const std::uint64_t length = std::min(chunk_bytes, size - bytes_done);
      auto reply = co_await put_upload_chunk(client, settings, *upload_id, chunk_index, file, bytes_done, length);
      if (!reply) co_return fail(std::move(reply.error()));
      if (reply->outcome == ChunkOutcome::kSessionCompleted) {
        auto done = co_await on_already_completed(reply->refusal_body, length);
        if (!done) co_return fail(std::move(done.error()));
        if (*done) {
          completed = true;
          co_return Status{};
        }
        continue;
      }
      bytes_done = saturating_add(bytes_done, length);
      ++chunk_index;
      report(bytes_done);
    }
    co_return Status{};
  }

  // Step 5. A session the service already completed counts as completed here too.
  Task<Status> complete_session() {
    static constexpr std::string_view kSentence = "Failed completing chunked upload";
    auto request = authed_request(settings, "POST", detail::upload_session_path(*upload_id, "/complete"), kSentence);
    if (!request) co_return fail(std::move(request.error()));
    request->json_body(dump_compact(json{{"repairWavHeader", text::contains(mime_type, "wav")}}));
    request->timeout = client.settings().uploads.complete;
    auto reply = co_await detail::send_call(client.upload_http, std::move(*request), kSentence);
    if (!reply) co_return fail(std::move(reply.error()));
    if (reply->head.is_success()) co_return Status{};
    const std::string text = detail::reply_text(*reply).value_or(std::string());
    if (text::contains(text, detail::kUploadAlreadyCompleted)) co_return Status{};
    co_return fail(detail::refusal(reply->status(), text));
  }
};

}  // namespace

Task<Result<ChunkedUploadInit>> OrvitDesktopApiClient::init_chunked_upload(CloudSettings settings, std::string filename,
                                                                           std::uint64_t size_bytes,
                                                                           std::string mime_type) const {
  static constexpr std::string_view kSentence = "Failed initializing chunked upload";
  auto request = authed_request(settings, "POST", "/api/uploads/init", kSentence);
  if (!request) co_return fail(std::move(request.error()));
  const json body = {{"filename", filename},
                     {"size", size_bytes},
                     {"mimeType", mime_type},
                     {"repairWavHeader", text::contains(mime_type, "wav")}};
  request->json_body(dump_compact(body));
  request->timeout = settings_.uploads.init;
  auto reply = co_await detail::send_json_call(upload_http, std::move(*request), kSentence);
  if (!reply) co_return fail(std::move(reply.error()));
  const json* id = member(*reply, "uploadId");
  if (id == nullptr || !id->is_string()) co_return fail("Server did not return an uploadId", ErrorKind::kParse);
  ChunkedUploadInit init;
  init.upload_id = id->get<std::string>();
  init.chunk_bytes = clamped_chunk_bytes(*reply).value_or(kMaxChunkBytes);
  co_return init;
}

Task<Result<ChunkedUploadResult>> OrvitDesktopApiClient::upload_file_in_chunks_resumable(
    CloudSettings settings, UploadSource source, std::string filename, std::string mime_type, std::uint64_t size_bytes,
    std::optional<std::string> stored_upload_id, UploadProgress progress) const {
  UploadRun run(*this, settings, filename, mime_type, size_bytes, progress);
  const std::string_view stored = stored_upload_id ? text::trim(*stored_upload_id) : std::string_view();
  if (!stored.empty()) {
    if (auto checked = co_await run.resume_check(std::string(stored)); !checked) co_return fail(checked.error());
  }
  if (!run.upload_id) {
    if (auto begun = co_await run.begin_session(); !begun) co_return fail(std::move(begun.error()));
  }
  if (run.completed) {
    run.report(size_bytes);
  } else {
    if (auto sent = co_await run.send_chunks(source); !sent) co_return fail(std::move(sent.error()));
    if (!run.completed) {
      if (auto done = co_await run.complete_session(); !done) co_return fail(std::move(done.error()));
    }
  }
  co_return ChunkedUploadResult{std::move(*run.upload_id), std::move(run.replaced_transcript_id)};
}

}  // namespace orvit::cloud
