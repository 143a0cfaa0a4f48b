// Live meeting REST calls: start, append a slice of the growing recording, finalize with the whole recording.

#include <fmt/format.h>

#include "cloud/api_client.hpp"
#include "cloud/call_helpers.hpp"
#include "cloud/upload_helpers.hpp"
#include "cloud/url.hpp"

namespace orvit::cloud {

namespace {

std::string live_path(std::string_view live_meeting_id, std::string_view suffix) {
  return fmt::format("/api/meetings/live/{}{}", percent_encode(live_meeting_id), suffix);
}

}  // namespace

Task<Result<json>> OrvitDesktopApiClient::start_live_meeting(CloudSettings settings, std::string title,
                                                             std::string source_platform) const {
  static constexpr std::string_view kSentence = "Failed starting live meeting";
  auto request = detail::authed_request(settings, "POST", "/api/meetings/live/start", kSentence);
  if (!request) co_return fail(std::move(request.error()));
  const json body = {{"language", settings.dictation_language},
                     {"mode", settings.meeting_mode},
                     {"sourcePlatform", source_platform},
                     {"title", title}};
  request->json_body(dump_compact(body));
  co_return co_await detail::send_json_call(http, std::move(*request), kSentence);
}

Task<Result<json>> OrvitDesktopApiClient::append_live_meeting_chunk(CloudSettings settings, std::string live_meeting_id,
                                                                    double offset_seconds, std::uint32_t chunk_index,
                                                                    std::string wav_bytes) const {
  static constexpr std::string_view kSentence = "Failed appending live meeting chunk";
  // fmt writes numbers without the process locale (GTK sets one; a comma locale must not turn 12.50 into 12,50).
  const std::string suffix =
      fmt::format("/append?offsetSeconds={:.2f}&chunkIndex={}&language={}&mode={}", offset_seconds, chunk_index,
                  percent_encode(detail::live_language(settings)), percent_encode(settings.meeting_mode));
  auto request = detail::authed_request(settings, "POST", live_path(live_meeting_id, suffix), kSentence);
  if (!request) co_return fail(std::move(request.error()));
  request->header("Content-Type", "audio/wav");
  request->body = std::move(wav_bytes);
  co_return co_await detail::send_json_call(http, std::move(*request), kSentence);
}

Task<Result<TranscriptRecord>> OrvitDesktopApiClient::finalize_live_meeting_resumable(
    CloudSettings settings, std::string live_meeting_id, std::filesystem::path wav_path, std::string title,
    std::string meeting_notes, std::optional<std::string> staged_upload_id, UploadProgress progress) const {
  static constexpr std::string_view kSentence = "Failed finalizing live meeting";
  auto size = detail::recording_size(wav_path);
  if (!size) co_return fail(std::move(size.error()));
  const AudioFileIdentity identity = infer_audio_filename_and_mime(wav_path);
  detail::report_progress(progress, 0, *size);
  const std::string path = live_path(live_meeting_id, "/finalize");
  const std::optional<std::string> language = detail::upload_language(settings);

  if (staged_upload_id || *size > detail::kSmallFileMaxBytes) {
    auto uploaded = co_await upload_file_in_chunks_resumable(settings, wav_path, identity.filename, identity.mime_type,
                                                             *size, std::move(staged_upload_id), progress);
    if (!uploaded) co_return fail(std::move(uploaded.error()));
    json body = {{"generateInsights", true},
                 {"meetingNotes", meeting_notes},
                 {"mode", settings.meeting_mode},
                 {"title", title},
                 {"uploadId", uploaded->upload_id}};
    if (language) body["language"] = *language;
    co_return co_await detail::post_json_for_transcript(http, settings, path, body, kSentence, title);
  }

  auto request = co_await detail::small_file_request(*this, settings, path, wav_path, *size, identity, kSentence);
  if (!request) co_return fail(std::move(request.error()));
  using detail::form_field;
  auto& form = request->multipart;
  form.push_back(form_field("title", title));
  form.push_back(form_field("meetingNotes", meeting_notes));
  form.push_back(form_field("mode", settings.meeting_mode));
  form.push_back(form_field("generateInsights", "true"));
  if (language) form.push_back(form_field("language", *language));
  co_return co_await detail::send_small_file(http, std::move(*request), kSentence, *size, progress, title);
}

}  // namespace orvit::cloud
