#pragma once
// The live meeting's state changes shared by the start task, the event merge and the chunk loop. Each takes the
// state mutex briefly and applies its change only while the active meeting is `session_id`.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::live_state {

// Marks a live start in flight for the session; false when the meeting is not active, already has its live
// meeting, or another start for it is in flight.
bool claim_live_start(const DesktopRuntime& rt, const std::string& session_id);
// Clears the mark when it is this session's.
void release_live_start(const DesktopRuntime& rt, const std::string& session_id);

// Stores a new live meeting's id and transcript for the session and puts the transcript in the cached list; the
// local notes go into the transcript when `copy_notes`. False when the meeting is gone or already tied to a live
// meeting (the answer is then dropped).
bool store_live_start(const DesktopRuntime& rt, const std::string& session_id, const std::string& transcript_id,
                      json transcript, bool copy_notes);

// Replaces the session's live transcript (the local notes filled in when it has none) and puts it in the cached
// list; the serialized transcript, or none when the session is not active.
std::optional<std::string> replace_live_transcript(const DesktopRuntime& rt, const std::string& session_id,
                                                   json transcript);

// Sends "live_transcript" with `text`; syncs when `sync`.
void send_live_transcript(const DesktopRuntime& rt, std::string text, bool sync);

// The pages are to see the live transcript as it now is: "live_transcript" with the whole transcript and, when
// `sync`, the transcript put in the cached list and a state broadcast. The sends of the service's stream of live
// events are coalesced: at most one per 250 ms; a request inside that window is served at its end with the
// transcript as it is then (so the last change always goes out), any `sync` asked for in between included.
void request_live_view(const DesktopRuntime& rt, bool sync);

// Writes the live meeting's id into the spool metadata of recording `session_id`, if it still records (blocking
// pool).
boost::asio::awaitable<void> set_remote_id_in_spool(const DesktopRuntime& rt, const std::string& session_id,
                                                    const std::string& transcript_id);

}  // namespace orvit::live_state
