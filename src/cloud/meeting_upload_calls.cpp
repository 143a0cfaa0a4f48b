// Meeting file uploads: the road choice (chunked through an upload session, or one multipart request for a small
// file) and the transcription of an uploaded file.

#include <fmt/format.h>

#include "cloud/api_client.hpp"
#include "cloud/upload_helpers.hpp"
#include "common/text.hpp"

namespace orvit::cloud {

namespace {

constexpr std::string_view kTranscribePath = "/api/transcribe?stream=false";

std::string mime_for_extension(std::string_view extension) {
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "m4a") return "audio/mp4";
  if (extension == "mp4") return "video/mp4";
  if (extension == "ogg" || extension == "opus") return "audio/ogg";
  if (extension == "webm") return "audio/webm";
  if (extension == "flac") return "audio/flac";
  return "audio/wav";
}

std::optional<std::string> trimmed_platform(const std::optional<std::string>& source_platform) {
  if (!source_platform) return std::nullopt;
  const std::string_view trimmed = text::trim(*source_platform);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

AudioFileIdentity infer_audio_filename_and_mime(const std::filesystem::path& path) {
  AudioFileIdentity identity;
  const std::string name = path.filename().string();
  const bool usable_name = !name.empty() && name != "." && name != ".." && text::is_valid_utf8(name);
  identity.filename = usable_name ? name : std::string("desktop_meeting.wav");
  std::string extension = usable_name ? path.extension().string() : std::string();
  if (extension.starts_with('.')) extension.erase(0, 1);
  if (extension.empty() || !text::is_valid_utf8(extension)) extension = "wav";
  identity.mime_type = mime_for_extension(text::ascii_lower(extension));
  return identity;
}

Task<Result<TranscriptRecord>> OrvitDesktopApiClient::transcribe_via_chunked_upload(
    CloudSettings settings, UploadSource source, std::string filename, std::string mime_type, std::uint64_t size_bytes,
    std::string title, std::optional<std::string> source_platform, std::optional<std::string> stored_upload_id,
    UploadProgress progress) const {
  static constexpr std::string_view kSentence = "Meeting transcription failed";
  auto uploaded =
      co_await upload_file_in_chunks_resumable(settings, std::move(source), std::move(filename), std::move(mime_type),
                                               size_bytes, std::move(stored_upload_id), std::move(progress));
  if (!uploaded) co_return fail(std::move(uploaded.error()));

  json body = {{"mode", settings.meeting_mode},
               {"sourceType", "desktop_meeting"},
               {"stream", false},
               {"title", title},
               {"uploadId", uploaded->upload_id}};
  if (auto language = detail::upload_language(settings)) body["language"] = *language;
  if (uploaded->replaced_transcript_id) body["replacesTranscriptId"] = *uploaded->replaced_transcript_id;
  if (auto platform = trimmed_platform(source_platform)) body["sourcePlatform"] = *platform;
  co_return co_await detail::post_json_for_transcript(http, settings, kTranscribePath, body, kSentence, title);
}

Task<Result<TranscriptRecord>> OrvitDesktopApiClient::upload_meeting_file_resumable(
    CloudSettings settings, UploadSource source, std::string title, std::optional<std::string> source_platform,
    std::optional<std::string> stored_upload_id, UploadProgress progress) const {
  static constexpr std::string_view kSentence = "Meeting upload failed";
  auto size = detail::recording_size(source);
  if (!size) co_return fail(std::move(size.error()));
  AudioFileIdentity identity = infer_audio_filename_and_mime(source.path);
  detail::report_progress(progress, 0, *size);
  if (stored_upload_id || *size > detail::kSmallFileMaxBytes) {
    co_return co_await transcribe_via_chunked_upload(
        std::move(settings), std::move(source), std::move(identity.filename), std::move(identity.mime_type), *size,
        std::move(title), std::move(source_platform), std::move(stored_upload_id), std::move(progress));
  }

  auto request =
      co_await detail::small_file_request(*this, settings, kTranscribePath, source, *size, identity, kSentence);
  if (!request) co_return fail(std::move(request.error()));
  using detail::form_field;
  auto& form = request->multipart;
  form.push_back(form_field("mode", settings.meeting_mode));
  form.push_back(form_field("title", title));
  form.push_back(form_field("sourceType", "desktop_meeting"));
  if (auto platform = trimmed_platform(source_platform)) form.push_back(form_field("sourcePlatform", *platform));
  if (auto language = detail::upload_language(settings)) form.push_back(form_field("language", *language));
  co_return co_await detail::send_small_file(http, std::move(*request), kSentence, *size, progress, title);
}

Task<Result<TranscriptRecord>> OrvitDesktopApiClient::upload_meeting_file(CloudSettings settings, UploadSource source,
                                                                          std::string title,
                                                                          std::optional<std::string> source_platform,
                                                                          UploadProgress progress) const {
  co_return co_await upload_meeting_file_resumable(std::move(settings), std::move(source), std::move(title),
                                                   std::move(source_platform), std::nullopt, std::move(progress));
}

}  // namespace orvit::cloud
