#pragma once
// The live transcript's changes as pure functions on its JSON: the transcript and id in a service answer, a
// "turn" event appended as a segment, a "partial" text, and the local notes carried into a fetched transcript.
// Any thread; the caller holds the state mutex when the value is the runtime's live transcript.

#include <optional>
#include <string>

#include "common/json.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

// The transcript of a live start or chunk answer: its "transcript" member when present, else the whole answer.
const json& answer_transcript(const json& answer);
// Its id: the transcript's string "id", else the answer's string "transcriptId"; none without either.
std::optional<std::string> answer_transcript_id(const json& answer);

// The trimmed "text" of a "partial" event; none when missing, not a string or blank.
std::optional<std::string> partial_event_text(const json& event);

// A "turn" event's turn as a segment, before its "id" is known; none when the turn has no non-blank "text".
// "start" 0 and "speaker" "A" when missing or of the wrong type; "end" start + 0.5 when not a number.
struct LiveTurn {
  double start = 0.0;
  double end = 0.0;
  std::string speaker;
  std::string text;
};
std::optional<LiveTurn> parse_live_turn(const json& event);

// Appends the turn to an object transcript: removes "livePartialText"; for speaker "YOU" adds "YOU": "You" to
// "speakerNames" unless set; appends the segment with "id" = the number of segments before it; sets "text" to the
// segments' string texts joined by "\n\n" and "duration" to the larger of its number (0 when absent) and the end.
// A transcript that is not an object, or whose "segments" or "speakerNames" are of another type, keeps those parts.
// With `join`: when the segments before this turn and the text's size are the ones `join` recorded, the turn's
// text is appended to "text" (the same result, without walking every segment); `join` then records the new state.
void append_live_turn(json& transcript, const LiveTurn& turn, LiveTextJoin* join = nullptr);

// Sets "meetingNotes" to `notes` on an object transcript whose "meetingNotes" is not a non-empty string, when
// `notes` is not empty.
void fill_missing_meeting_notes(json& transcript, const std::string& notes);

// The length of the transcript's "retrospectivePatches" array; 0 when absent or not an array.
std::size_t retrospective_patch_count(const json& transcript);

}  // namespace orvit
