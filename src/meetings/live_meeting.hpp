#pragma once
// The live cloud meeting of a signed-in recording: opening it when the recording starts, the WebSocket streamer
// that carries its audio, the service's events merged into the live transcript the pages show ("live_transcript"),
// and the 2 s loop that sends REST chunks whenever the WebSocket does not carry the audio.
//
// Every result is applied only while the active meeting is still the session the work was started for. The local
// recording never depends on any of this: a failure leaves the spool as it is, and the finalize uploads what the
// cloud did not get.
//
// Threads: every operation runs on the runtime's workers; spool reads and engine calls go to the blocking pool;
// the state mutex is held only for the reads and changes, never across a cloud call or a read.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "common/json.hpp"
#include "runtime/config.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

// A REST chunk needs at least this much new PCM (6 s of 16 kHz 16-bit stereo) ...
inline constexpr std::uint64_t kLiveChunkMinBytes = 384'000;
// ... and this long without audio reaching the cloud.
inline constexpr std::chrono::seconds kLiveChunkStall{15};

// Opens the live meeting of a recording that just started (spawned by start_meeting_session when signed in):
// start call; the id and transcript stored for the same session, the local notes copied in; the id into the spool
// metadata; a heartbeat ties a staged backup upload to the transcript; "live_transcript"; sync; the streamer. A
// failed start is logged and left to the chunk loop. No start is made while another is in flight for the session,
// and an answer that finds the meeting stopped, cancelled or already tied to a live meeting is dropped, its live
// meeting deleted (drop_unused_live_meeting) and no metadata written.
boost::asio::awaitable<void> live_meeting_start_task(DesktopRuntime runtime, DesktopConfig config, std::string title,
                                                     std::string provider_name, std::string session_id);

// Deletes a live meeting the cloud opened for a recording that can no longer use it (stopped, cancelled, or tied to
// another); spawned, failures ignored.
void drop_unused_live_meeting(const DesktopRuntime& runtime, const cloud::CloudSettings& settings,
                              std::string transcript_id);

// Spawns the WebSocket streamer of the session with apply_live_ws_event as its event handler.
void spawn_live_ws_streamer(const DesktopRuntime& runtime, std::string session_id, std::string live_meeting_id,
                            DesktopConfig config);

// Merges one event of the live WebSocket into the live transcript: "partial" (the partial text; the event only),
// "turn" (a segment; the cached list and a sync too), "retrospective_patch" (the transcript fetched again). Other
// types, blank texts and a session that is no longer active change nothing.
boost::asio::awaitable<void> apply_live_ws_event(DesktopRuntime runtime, std::string session_id,
                                                 std::string live_meeting_id, DesktopConfig config, json event);

struct LiveChunkOptions {
  std::chrono::nanoseconds period = std::chrono::seconds(2);
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// One turn of the chunk loop. Skips when the live cloud lock is taken; acts only while recording, not paused,
// signed in, the WebSocket not carrying the audio and nothing reached the cloud for 15 s: opens the live meeting
// when there is none yet (and no start is in flight), then sends the audio since the cursor as one chunk when it
// holds at least 6 s and speech, or skips silence (in "ultra" mode fetching the transcript for new patches).
boost::asio::awaitable<void> run_live_progressive_chunk_step(DesktopRuntime runtime, LiveChunkOptions options = {});

// run_live_progressive_chunk_step every period while a meeting records (the first one period after the start wakes
// it), asleep on the runtime's activity wake otherwise; for ever or until `stop`.
boost::asio::awaitable<void> live_chunk_append_loop(DesktopRuntime runtime, LiveChunkOptions options = {},
                                                    std::stop_token stop = {});

}  // namespace orvit
