// The upload-session, transcription-by-upload and live-meeting endpoints of the fake cloud.

#include <fmt/format.h>

#include <charconv>

#include "common/text.hpp"
#include "fake_cloud/fake_cloud_server.hpp"
#include "fake_cloud/fake_cloud_state.hpp"

namespace orvit::fake_cloud {

namespace {

using orvit::json;

std::uint64_t contiguous_bytes(const UploadSessionView& session, std::uint64_t* next_index) {
  std::uint64_t bytes = 0;
  std::uint64_t index = 0;
  for (auto it = session.chunks.find(0); it != session.chunks.end() && it->first == index; ++it, ++index) {
    bytes += it->second.size();
  }
  if (next_index != nullptr) *next_index = index;
  return bytes;
}

FakeReply already_completed(const UploadSessionView& session) {
  json body = {{"error", "UPLOAD_ALREADY_COMPLETED"},
               {"assembledSize", session.assembled.size()},
               {"finalizedTranscriptId", nullptr}};
  if (session.finalized_transcript_id) body["finalizedTranscriptId"] = *session.finalized_transcript_id;
  return FakeReply::json(409, body);
}

// Sets the RIFF and data size fields of a canonical 44-byte WAV header from the length.
void repair_wav_header(std::string& wav) {
  if (wav.size() < 44 || !wav.starts_with("RIFF") || wav.compare(8, 4, "WAVE") != 0) return;
  auto put_u32 = [&wav](std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put_u32(4, wav.size() - 8);
  put_u32(40, wav.size() - 44);
}

std::optional<std::uint64_t> index_param(const RecordedRequest& request) {
  const auto text = request.query_param("index");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The session of a request path, or the reply that refuses it.
UploadSessionView* find_session(FakeCloudState& state, const std::string& id) {
  auto it = state.uploads.find(id);
  return it == state.uploads.end() || it->second.deleted ? nullptr : &it->second;
}

FakeReply complete_session(UploadSessionView& session) {
  if (session.completed) return already_completed(session);
  std::uint64_t next = 0;
  const std::uint64_t total = contiguous_bytes(session, &next);
  if (next != session.chunks.size()) return error_reply(400, fmt::format("Missing chunk {}", next));
  std::string assembled;
  assembled.reserve(total);
  for (const auto& [index, bytes] : session.chunks) assembled += bytes;
  const auto declared = session.init.find("size");
  if (!session.streaming && declared != session.init.end() && declared->is_number_unsigned() &&
      declared->get<std::uint64_t>() != assembled.size()) {
    return error_reply(400, fmt::format("Assembled size {} does not match the declared size {}", assembled.size(),
                                        declared->get<std::uint64_t>()));
  }
  if (session.init.value("repairWavHeader", false)) repair_wav_header(assembled);
  session.assembled = std::move(assembled);
  session.completed = true;
  return FakeReply::json(200, json{{"ok", true}, {"assembledSize", session.assembled.size()}});
}

json session_status(const FakeCloudState& state, const UploadSessionView& session) {
  std::uint64_t next = 0;
  const std::uint64_t contiguous = session.completed ? session.assembled.size() : contiguous_bytes(session, &next);
  std::uint64_t received = 0;
  for (const auto& [index, bytes] : session.chunks) received += bytes.size();
  json status = {{"uploadId", session.id},
                 {"completed", session.completed},
                 {"nextChunkIndex", session.completed ? session.chunks.size() : next},
                 {"contiguousReceivedBytes", contiguous},
                 {"receivedBytes", session.completed ? session.assembled.size() : received}};
  if (!state.chunk_bytes.is_null()) status["chunkBytes"] = state.chunk_bytes;
  if (session.finalized_transcript_id) status["finalizedTranscriptId"] = *session.finalized_transcript_id;
  return status;
}

void install_session_routes(FakeCloudServer& server, FakeCloudState& state) {
  server.route("POST", "/api/uploads/init", guarded(state, true, [](auto& s, auto& request, auto&) {
                 UploadSessionView session;
                 session.id = fmt::format("up_{}", s.next_id++);
                 session.init = body_json(request);
                 session.streaming = session.init.value("streaming", false);
                 json reply = {{"uploadId", session.id}};
                 if (!s.chunk_bytes.is_null()) reply["chunkBytes"] = s.chunk_bytes;
                 s.uploads.emplace(session.id, std::move(session));
                 return FakeReply::json(200, reply);
               }));
  server.route("GET", "/api/uploads/{}", guarded(state, true, [](auto& s, auto&, auto& params) {
                 UploadSessionView* session = find_session(s, params[0]);
                 if (!session) return error_reply(404, "Upload not found");
                 return FakeReply::json(200, session_status(s, *session));
               }));
  server.route("PUT", "/api/uploads/{}/chunk", guarded(state, true, [](auto& s, auto& request, auto& params) {
                 UploadSessionView* session = find_session(s, params[0]);
                 if (!session) return error_reply(404, "Upload not found");
                 if (session->completed) return already_completed(*session);
                 const auto index = index_param(request);
                 if (!index) return error_reply(400, "Chunk index is required");
                 session->chunks.erase(session->chunks.upper_bound(*index), session->chunks.end());
                 session->chunks[*index] = request.body;
                 return FakeReply::json(200, json{{"ok", true}, {"index", *index}});
               }));
  server.route("POST", "/api/uploads/{}/complete", guarded(state, true, [](auto& s, auto&, auto& params) {
                 UploadSessionView* session = find_session(s, params[0]);
                 if (!session) return error_reply(404, "Upload not found");
                 return complete_session(*session);
               }));
}

void install_session_upkeep_routes(FakeCloudServer& server, FakeCloudState& state) {
  server.route("POST", "/api/uploads/{}/heartbeat", guarded(state, true, [](auto& s, auto& request, auto& params) {
                 UploadSessionView* session = find_session(s, params[0]);
                 if (!session) return error_reply(404, "Upload not found");
                 session->heartbeats.push_back(body_json(request));
                 return FakeReply::json(200, json{{"ok", true}});
               }));
  server.route("POST", "/api/uploads/{}/seal", guarded(state, true, [](auto& s, auto& request, auto& params) {
                 UploadSessionView* session = find_session(s, params[0]);
                 if (!session) return error_reply(404, "Upload not found");
                 session->seals.push_back(body_json(request));
                 return FakeReply::json(200, json{{"ok", true}});
               }));
  server.route("DELETE", "/api/uploads/{}", guarded(state, true, [](auto& s, auto&, auto& params) {
                 UploadSessionView* session = find_session(s, params[0]);
                 if (!session) return error_reply(404, "Upload not found");
                 session->deleted = true;
                 session->chunks.clear();
                 session->assembled.clear();
                 return FakeReply::empty(204);
               }));
}

json* live_transcript(FakeCloudState& state, const std::string& id) {
  for (auto& t : state.transcripts) {
    if (str(t, "id") == id) return &t;
  }
  return nullptr;
}

// The finalize of a live meeting: the audio from a completed upload session or a multipart form.
FakeReply finalize_live(FakeCloudState& state, LiveMeetingView& meeting, const RecordedRequest& request) {
  std::size_t audio_bytes = 0;
  std::string title = str(meeting.start, "title");
  if (text::starts_with(request.header("Content-Type").value_or(""), "multipart/form-data")) {
    bool has_audio = false;
    for (const auto& part : parse_multipart(request)) {
      if (part.name == "audio") {
        has_audio = true;
        audio_bytes = part.data.size();
      }
      if (part.name == "title") title = part.data;
    }
    if (!has_audio) return error_reply(400, "Missing audio");
  } else {
    const json body = body_json(request);
    UploadSessionView* session = find_session(state, str(body, "uploadId"));
    if (!session) return error_reply(404, "Upload not found");
    if (!session->completed) return error_reply(409, "Upload is not complete");
    audio_bytes = session->assembled.size();
    if (!str(body, "title").empty()) title = str(body, "title");
  }
  meeting.finalize = request;
  json* t = live_transcript(state, meeting.id);
  (*t)["title"] = title;
  (*t)["status"] = "done";
  (*t)["text"] = fmt::format("Final transcript of {} bytes of audio.", audio_bytes);
  return FakeReply::json(200, json{{"transcript", *t}});
}

}  // namespace

json add_audio_transcript(FakeCloudState& state, const std::string& title, std::size_t bytes) {
  json t = {{"id", fmt::format("t_up_{}", state.next_id++)},
            {"title", title},
            {"text", fmt::format("Transcript of {} bytes of audio.", bytes)},
            {"starred", false},
            {"createdAt", "2026-12-04T10:00:00+00:00"},
            {"durationSeconds", bytes / 64'000}};
  state.transcripts.push_back(t);
  return t;
}

FakeReply transcribe_uploaded(FakeCloudState& state, const json& body) {
  UploadSessionView* session = find_session(state, str(body, "uploadId"));
  if (!session) return error_reply(404, "Upload not found");
  if (!session->completed) return error_reply(409, "Upload is not complete");
  json t = add_audio_transcript(state, str(body, "title"), session->assembled.size());
  if (body.contains("replacesTranscriptId")) t["replacesTranscriptId"] = body["replacesTranscriptId"];
  state.transcripts.back() = t;
  session->finalized_transcript_id = str(t, "id");
  return FakeReply::json(200, json{{"transcript", t}});
}

FakeReply transcribe_multipart(FakeCloudState& state, const RecordedRequest& request) {
  std::optional<std::size_t> audio_bytes;
  std::string title;
  for (const auto& part : parse_multipart(request)) {
    if (part.name == "audio") audio_bytes = part.data.size();
    if (part.name == "title") title = part.data;
  }
  if (!audio_bytes) return error_reply(400, "Missing audio");
  return FakeReply::json(200, json{{"transcript", add_audio_transcript(state, title, *audio_bytes)}});
}

void install_upload_routes(FakeCloudServer& server, FakeCloudState& state) {
  install_session_routes(server, state);
  install_session_upkeep_routes(server, state);
}

void install_live_routes(FakeCloudServer& server, FakeCloudState& state) {
  server.route(
      "POST", "/api/meetings/live/start", guarded(state, true, [](auto& s, auto& request, auto&) {
        LiveMeetingView meeting;
        meeting.id = fmt::format("live_{}", s.next_id++);
        meeting.start = body_json(request);
        json t = {{"id", meeting.id}, {"title", str(meeting.start, "title")}, {"text", ""}, {"status", "live"}};
        s.transcripts.push_back(t);
        s.live_meetings.emplace(meeting.id, std::move(meeting));
        return FakeReply::json(200, json{{"transcript", t}});
      }));
  server.route("POST", "/api/meetings/live/{}/append", guarded(state, true, [](auto& s, auto& request, auto& p) {
                 auto it = s.live_meetings.find(p[0]);
                 if (it == s.live_meetings.end()) return error_reply(404, "Live meeting not found");
                 if (request.header("Content-Type").value_or("") != "audio/wav" || !request.body.starts_with("RIFF")) {
                   return error_reply(400, "Expected a WAV body");
                 }
                 it->second.appends.push_back({request.query, request.body});
                 json* t = live_transcript(s, p[0]);
                 (*t)["text"] =
                     str(*t, "text") + fmt::format("[chunk {}] ", request.query_param("chunkIndex").value_or(""));
                 return FakeReply::json(200, json{{"transcript", *t}});
               }));
  server.route("POST", "/api/meetings/live/{}/finalize", guarded(state, true, [](auto& s, auto& request, auto& p) {
                 auto it = s.live_meetings.find(p[0]);
                 if (it == s.live_meetings.end()) return error_reply(404, "Live meeting not found");
                 return finalize_live(s, it->second, request);
               }));
}

}  // namespace orvit::fake_cloud
