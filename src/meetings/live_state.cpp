#include "meetings/live_state.hpp"

#include "audio/capture_engine.hpp"
#include "meetings/live_transcript_merge.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/spool_tasks.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::live_state {

namespace asio = boost::asio;

bool claim_live_start(const DesktopRuntime& rt, const std::string& session_id) {
  return rt.state->with([&](RuntimeMutableState& s) {
    if (!s.active_meeting_is(session_id) || s.active_meeting->remote_transcript_id) return false;
    if (s.live_start_in_flight == session_id) return false;
    s.live_start_in_flight = session_id;
    return true;
  });
}

void release_live_start(const DesktopRuntime& rt, const std::string& session_id) {
  rt.state->with([&](RuntimeMutableState& s) {
    if (s.live_start_in_flight == session_id) s.live_start_in_flight.reset();
  });
}

bool store_live_start(const DesktopRuntime& rt, const std::string& session_id, const std::string& transcript_id,
                      json transcript, bool copy_notes) {
  return rt.state->with([&](RuntimeMutableState& s) {
    if (!s.active_meeting_is(session_id) || s.active_meeting->remote_transcript_id) return false;
    s.active_meeting->remote_transcript_id = transcript_id;
    const std::string& notes = s.active_meeting->live_notes;
    if (copy_notes && !notes.empty() && transcript.is_object()) transcript["meetingNotes"] = notes;
    upsert_transcript_in_list(s.transcripts, transcript);
    s.active_live_transcript = std::move(transcript);
    return true;
  });
}

std::optional<std::string> replace_live_transcript(const DesktopRuntime& rt, const std::string& session_id,
                                                   json transcript) {
  return rt.state->with([&](RuntimeMutableState& s) -> std::optional<std::string> {
    if (!s.active_meeting_is(session_id)) return std::nullopt;
    fill_missing_meeting_notes(transcript, s.active_meeting->live_notes);
    upsert_transcript_in_list(s.transcripts, transcript);
    s.active_live_transcript = std::move(transcript);
    return dump_compact(*s.active_live_transcript);
  });
}

void send_live_transcript(const DesktopRuntime& rt, std::string text, bool sync) {
  rt.events->send("live_transcript", std::move(text));
  if (sync) rt.sync_overlay_windows_and_broadcast();
}

asio::awaitable<void> set_remote_id_in_spool(const DesktopRuntime& rt, const std::string& session_id,
                                             const std::string& transcript_id) {
  auto update = [audio = rt.audio, session_id, transcript_id] {
    ActiveMeetingMetaChange change;
    change.remote_transcript_id = std::optional<std::string>(transcript_id);
    audio->update_active_meeting_meta(session_id, change);
  };
  co_await on_blocking_pool(rt, update);
}

}  // namespace orvit::live_state
