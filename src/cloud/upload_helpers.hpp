#pragma once
// Pieces shared by the upload calls of OrvitDesktopApiClient (internal to src/cloud).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/api_client.hpp"

namespace orvit::cloud::detail {

// The word by which the service refuses more data for a session it has already finished.
constexpr std::string_view kUploadAlreadyCompleted = "UPLOAD_ALREADY_COMPLETED";

// "/api/uploads/{id}{suffix}" with the id percent-encoded.
std::string upload_session_path(std::string_view upload_id, std::string_view suffix = {});

// Files up to this size without a stored upload id go as one multipart request.
constexpr std::uint64_t kSmallFileMaxBytes = 4'194'304;

// The size of a recording to upload: "Failed inspecting recording {path}" when it cannot be looked up (or is not
// a regular file), "Recording file is empty" for 0 bytes.
Result<std::uint64_t> recording_size(const UploadSource& source);

// The multipart request of a small-file upload to `path_and_query`: the whole file (`size_bytes` as looked up)
// read on the client's file-reading threads as its first part, "audio". Fails with "Failed reading meeting file
// {path}" when the file cannot be read, or as authed_request.
Task<Result<HttpRequest>> small_file_request(const OrvitDesktopApiClient& client, const CloudSettings& settings,
                                             std::string_view path_and_query, const UploadSource& file,
                                             std::uint64_t size_bytes, const AudioFileIdentity& identity,
                                             std::string_view sentence);

// Sends a small-file upload and reads its transcript record: progress (size / 2, size) before sending, (size,
// size) once the reply head has arrived. A transport failure before the head reads as `sentence`.
Task<Result<TranscriptRecord>> send_small_file(const HttpClient& client, HttpRequest request, std::string_view sentence,
                                               std::uint64_t size_bytes, const UploadProgress& progress,
                                               std::string_view title);

// POSTs `body` as JSON to `path_and_query` and reads the transcript record of the reply (`title` as fallback). A
// transport failure reads as `sentence`.
Task<Result<TranscriptRecord>> post_json_for_transcript(const HttpClient& client, const CloudSettings& settings,
                                                        std::string_view path_and_query, const json& body,
                                                        std::string_view sentence, std::string_view title);

// The "language" of an upload's transcription: the `dictationLanguage` setting as stored, unless it is exactly
// "auto" or blank.
std::optional<std::string> upload_language(const CloudSettings& settings);

// The language of the live calls: the setting trimmed, "auto" when blank.
std::string live_language(const CloudSettings& settings);

// A text part of the multipart upload forms.
MultipartPart form_field(std::string name, std::string value);

void report_progress(const UploadProgress& progress, std::uint64_t done, std::uint64_t total);

}  // namespace orvit::cloud::detail
