#pragma once
// RuntimeMutableState: everything that changes while the program runs, behind the runtime's one state mutex
// (`DesktopRuntime::state`, a Guarded of rank kState). Holders copy what they need and release it; nothing here
// is read or written without that mutex. The values below are the ones right after start-up.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/spool_meta.hpp"
#include "common/abort_handle.hpp"
#include "common/json.hpp"
#include "common/watch.hpp"
#include "detect/call_detector.hpp"
#include "runtime/dictation_history.hpp"
#include "runtime/view_records.hpp"

namespace orvit {

using Instant = std::chrono::steady_clock::time_point;

// What the live transcript's "text" was last built from by joining its segments: how many segments, and the
// text's size then. A turn that finds both unchanged appends to the text instead of joining every segment again.
struct LiveTextJoin {
  std::size_t segments = 0;
  std::size_t text_size = 0;
};

// The last finished meeting, shown by the banner's done view until cleared.
struct FinishedMeeting {
  std::string title;
  std::string subtitle;
  std::optional<std::string> transcript_id;
};

struct RuntimeMutableState {
  // The cached workspace: stored and replaced as one group with each bootstrap result, emptied at sign-out.
  std::vector<json> orgs;
  std::vector<json> transcripts;
  std::vector<json> glossary;
  std::vector<json> voiceprints;
  std::optional<std::string> workspace_active_org_id;
  json user = nullptr;
  bool workspace_magic_code_flag = false;
  // Counts the times the session was dropped with the cached workspace (a sign-out, a new server): an answer
  // fetched under an older count belongs to a session that is gone and is not stored.
  std::uint64_t session_generation = 0;

  std::vector<DictationHistoryEntry> dictation_history;  // newest first
  std::vector<SpoolSessionMeta> pending_spool;           // recordings waiting for upload
  std::string active_meeting_app_name;
  UploadProgressView upload_progress;
  PillViewState pill;
  std::optional<StatusBannerMsg> status_banner;
  // The credential the service last refused (HTTP 401), while it may still be the stored one (session_expiry.hpp).
  // Never logged nor shown.
  std::optional<std::string> refused_credential;
  std::optional<DetectedCall> pending_detected_call;  // the call offered in ask mode
  std::optional<SpoolSessionMeta> active_meeting;
  // Whether a meeting records and it is the spool session `session_id`: the check every result of work started for
  // a session passes before it is applied.
  bool active_meeting_is(std::string_view session_id) const {
    return active_meeting && active_meeting->session_id == session_id;
  }
  std::optional<std::string> live_ws_session_id;
  // The registration of the running live streamer beside its session id: a token of its own, so a streamer whose
  // registration was taken over by another (even for the same session) knows it must end.
  std::optional<std::uint64_t> live_ws_token;
  // The session whose live cloud meeting is being opened (the start task's or the chunk loop's call is in flight):
  // no second start is made for it meanwhile.
  std::optional<std::string> live_start_in_flight;
  std::optional<std::string> active_call_signature;
  std::optional<std::string> uploading_session_id;
  std::optional<FinishedMeeting> finished_meeting;
  std::optional<std::string> last_foreground_app;
  std::optional<Instant> live_last_progress_at;
  std::optional<Instant> started_at;
  std::optional<Instant> paused_since;
  std::optional<Instant> meter_test_until;
  std::optional<json> active_live_transcript;
  LiveTextJoin live_text_join;
  // Coalesced sends of the live transcript to the pages (at most one per 250 ms): when the last went, whether one is
  // scheduled, and whether the next one also puts the transcript in the cached list and broadcasts the state.
  std::optional<Instant> live_view_sent_at;
  bool live_view_flush_scheduled = false;
  bool live_view_sync_due = false;
  std::map<std::string, Instant> pending_auth_nonces;
  std::uint64_t live_pcm_cursor = 0;  // byte offset into the recording's PCM delivered live
  std::optional<std::shared_ptr<WatchValue<bool>>> live_stream_stop;
  std::uint64_t paused_total_secs = 0;
  std::shared_ptr<AbortHandle> upload_task;  // the running finalize task, when any
  // Sessions the cloud holds whose spool record could not be marked uploaded in this run (session id -> transcript
  // id): the mark is tried again at each listing of the meeting flows, and no automatic upload picks them again.
  std::map<std::string, std::string> unmarked_uploads;
  std::uint64_t pill_generation = 0;
  std::uint32_t live_chunk_index = 0;
  std::uint32_t dead_call_ticks = 0;
  bool voice_note_session = false;
  bool call_audio_seen = false;
  bool banner_compact = false;
  bool recording_banner_dismissed = false;
  bool upload_banner_dismissed = false;
  bool dictation_sandbox_only = false;
  bool media_paused_for_dictation = false;
  bool email_magic_code_available = true;
  DictationContext dictation_context = DictationContext::General;  // kind of the frontmost application
};

}  // namespace orvit
