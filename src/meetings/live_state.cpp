#include "meetings/live_state.hpp"

#include "audio/capture_engine.hpp"
#include "meetings/live_transcript_merge.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/meeting_timing.hpp"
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

namespace {

constexpr std::chrono::milliseconds kLiveViewInterval{250};

void send_live_view(const DesktopRuntime& rt) {
  struct Due {
    std::optional<std::string> text;
    bool sync = false;
  };
  Due due = rt.state->with([](RuntimeMutableState& s) {
    s.live_view_flush_scheduled = false;
    s.live_view_sent_at = std::chrono::steady_clock::now();
    Due d;
    d.sync = std::exchange(s.live_view_sync_due, false);
    if (!s.active_meeting || !s.active_live_transcript) return Due{};
    if (d.sync) {
      // The cached list follows the turns; the partial text is the live view's alone.
      json listed = *s.active_live_transcript;
      if (listed.is_object()) listed.erase("livePartialText");
      upsert_transcript_in_list(s.transcripts, listed);
    }
    d.text = dump_compact(*s.active_live_transcript);
    return d;
  });
  if (due.text) send_live_transcript(rt, std::move(*due.text), due.sync);
}

asio::awaitable<void> send_live_view_after(DesktopRuntime rt, std::chrono::milliseconds wait) {
  (void)co_await steady_sleep(wait);
  send_live_view(rt);
}

}  // namespace

void request_live_view(const DesktopRuntime& rt, bool sync) {
  using std::chrono::milliseconds;
  const Instant now = std::chrono::steady_clock::now();
  const auto wait = rt.state->with([&](RuntimeMutableState& s) -> std::optional<milliseconds> {
    s.live_view_sync_due = s.live_view_sync_due || sync;
    if (s.live_view_flush_scheduled) return std::nullopt;  // the send to come carries this change
    s.live_view_flush_scheduled = true;
    if (!s.live_view_sent_at || now >= *s.live_view_sent_at + kLiveViewInterval) return milliseconds{0};
    return std::chrono::ceil<milliseconds>(*s.live_view_sent_at + kLiveViewInterval - now);
  });
  if (!wait) return;
  if (wait->count() == 0) {
    send_live_view(rt);
  } else {
    rt.runtime->spawn("live_view_send", send_live_view_after(rt, *wait));
  }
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
