#pragma once
// The records a meeting passes between the engine, the state and the pages: the live transcript a recording
// starts with, the merge of the state's copy into the record the engine finalized, and the filter that drops a
// discarded meeting's transcript from the cached list. Pure functions; any thread.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "audio/spool_meta.hpp"
#include "common/json.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

// The title of a meeting started by hand without one (the start endpoint, the menu): "Meeting " and the local time
// of `now` as "%H:%M".
std::string default_meeting_title(std::chrono::system_clock::time_point now);

// The live transcript of a new recording: createdAt and id of the session, isLive true, empty notes, segments and
// text, sourcePlatform the provider, sourceType "desktop_meeting", speakerNames {"A": "You"}, and the title.
json initial_live_transcript(const SpoolSessionMeta& session, std::string_view title, std::string_view provider);

enum class MergeRule {
  kStop,  // a larger staged cursor in the state's copy wins over the engine's
  kQuit,  // the engine's staged fields stay whenever it has a staged upload id
};

// The record written when a recording stops: the engine's, with the title always from the state's copy, the live
// notes when the engine's are empty and the copy's are not, the remote transcript id when the engine has none,
// and the staged upload fields by `rule`: all three from the copy when the engine has no staged upload id;
// otherwise (kStop only) the copy's cursor and chunk index when its cursor is the larger, the engine's id staying.
SpoolSessionMeta merge_state_copy(SpoolSessionMeta engine, const SpoolSessionMeta& state_copy, MergeRule rule);

// The meeting fields that leave the state when a recording stops or is cancelled: the meeting, its live
// transcript, call signature, start and pause instants; the recording banner's dismissal and the dead-call count
// go back to their start values. Call with the state mutex held.
void clear_active_meeting(RuntimeMutableState& state);

// False only for a transcript whose "id" is a string equal to `id`; a value without a string "id" is kept.
bool keep_other_transcript_ids(const json& transcript, std::string_view id);

// What a stop's status text says of a recording with audio that could not be saved (`audio_gap_ms` above 0):
// " ({n} s of audio could not be saved)", n rounded to whole seconds and at least 1; empty without a gap.
std::string audio_gap_note(std::uint64_t audio_gap_ms);

// Removes every cached transcript that keep_other_transcript_ids drops.
void remove_transcript(std::vector<json>& transcripts, std::string_view id);

}  // namespace orvit
