#include "meetings/meeting_records.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>

#include "runtime/cached_workspace.hpp"

namespace orvit {

namespace {

const std::string* string_id(const json& transcript) {
  if (!transcript.is_object()) return nullptr;
  const auto it = transcript.find("id");
  if (it == transcript.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::string default_meeting_title(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  std::array<char, 16> hh_mm{};
  const std::size_t n = std::strftime(hh_mm.data(), hh_mm.size(), "%H:%M", &local);
  return "Meeting " + std::string(hh_mm.data(), n);
}

json initial_live_transcript(const SpoolSessionMeta& session, std::string_view title, std::string_view provider) {
  return json{{"createdAt", session.created_at},
              {"id", session.session_id},
              {"isLive", true},
              {"meetingNotes", ""},
              {"segments", json::array()},
              {"sourcePlatform", std::string(provider)},
              {"sourceType", "desktop_meeting"},
              {"speakerNames", json{{"A", "You"}}},
              {"text", ""},
              {"title", std::string(title)}};
}

SpoolSessionMeta merge_state_copy(SpoolSessionMeta engine, const SpoolSessionMeta& state_copy, MergeRule rule) {
  engine.title = state_copy.title;
  if (engine.live_notes.empty() && !state_copy.live_notes.empty()) engine.live_notes = state_copy.live_notes;
  if (!engine.remote_transcript_id) engine.remote_transcript_id = state_copy.remote_transcript_id;
  if (!engine.staged_upload_id) {
    engine.staged_upload_id = state_copy.staged_upload_id;
    engine.staged_byte_cursor = state_copy.staged_byte_cursor;
    engine.staged_chunk_index = state_copy.staged_chunk_index;
  } else if (rule == MergeRule::kStop && state_copy.staged_byte_cursor > engine.staged_byte_cursor) {
    engine.staged_byte_cursor = state_copy.staged_byte_cursor;
    engine.staged_chunk_index = state_copy.staged_chunk_index;
  }
  return engine;
}

std::string audio_gap_note(std::uint64_t audio_gap_ms) {
  if (audio_gap_ms == 0) return {};
  const std::uint64_t secs = std::max<std::uint64_t>(1, (audio_gap_ms + 500) / 1'000);
  return fmt::format(" ({} s of audio could not be saved)", secs);
}

void clear_active_meeting(RuntimeMutableState& state) {
  // A coalesced send still to come would find no meeting: the cached list gets the last turns now.
  if (std::exchange(state.live_view_sync_due, false) && state.active_live_transcript) {
    upsert_transcript_in_list(state.transcripts, *state.active_live_transcript);
  }
  state.active_meeting.reset();
  state.active_live_transcript.reset();
  state.active_call_signature.reset();
  state.started_at.reset();
  state.paused_since.reset();
  state.recording_banner_dismissed = false;
  state.dead_call_ticks = 0;
}

bool keep_other_transcript_ids(const json& transcript, std::string_view id) {
  const std::string* own = string_id(transcript);
  return own == nullptr || *own != id;
}

void remove_transcript(std::vector<json>& transcripts, std::string_view id) {
  std::erase_if(transcripts, [&](const json& t) { return !keep_other_transcript_ids(t, id); });
}

}  // namespace orvit
