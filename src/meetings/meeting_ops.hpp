#pragma once
// The meeting operations on the runtime: start, pause, stop (by the user or automatically), cancel and discard,
// cancel of the upload that follows a stop, and the short stop at quit. A meeting has no object of its own: it is
// the capture engine's active spool session plus the meeting fields of RuntimeMutableState.
//
// Threads: every operation is a coroutine for the runtime's worker threads. Engine calls and spool file work run on
// the blocking pool and their results are stored under the state mutex; each mutex is taken alone and briefly.
// Every operation ends by syncing the overlays, except where stated.
//
// Start, stop, cancel and the quit's stop hold the runtime's meeting lifecycle lock for their whole run, so they
// happen one at a time in arrival order: a start waits for a stop in progress, and a stop or cancel that comes
// while a start runs waits for it and then ends the meeting it began. None of them may be awaited while that lock
// is held (they would wait for themselves).

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "common/async_mutex.hpp"
#include "common/error.hpp"
#include "meetings/meeting_timing.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

// What a meeting starts with. Callers: the start endpoint ("Desktop Meeting"), the menu ("Menu Bar"), an accepted
// or auto-recorded call (the call's title, provider, application, signature and voice-note flag).
struct MeetingStartRequest {
  std::string title;
  std::string provider_name;
  std::string app_name;
  std::optional<std::string> call_signature;
  bool voice_note_candidate = false;
};

// Starts a recording. A start while a meeting records or starts, or once the quit has marked the runtime as
// quitting, succeeds and does nothing (the latter once the
// other start has ended; should that one fail, this one starts). An engine error is returned and leaves the state
// untouched (a microphone-access request may already have been made).
boost::asio::awaitable<Status> start_meeting_session(DesktopRuntime runtime, MeetingStartRequest start);

// Stops the recording: the live stream is told to stop before the engine stops; the merged record is written.
// Not `forced` (the automatic stops): a recording whose length was read as under 4.0 s without speech is
// discarded with its cloud leftovers. Otherwise the session stays pending: saved offline when signed out, else
// its upload starts. Without a recording nothing happens and nothing is broadcast.
boost::asio::awaitable<void> stop_meeting_internal(DesktopRuntime runtime, bool forced,
                                                   MeetingTimingPtr timing = default_meeting_timing());
// The user's stop: stop_meeting_internal, forced.
boost::asio::awaitable<void> stop_and_upload_meeting(DesktopRuntime runtime,
                                                     MeetingTimingPtr timing = default_meeting_timing());

// The start and stop above for a caller that holds the lifecycle lock already (it decided under the lock what to
// do: the tray's toggle, the monitor's tick, the sleep stop).
boost::asio::awaitable<Status> start_meeting_locked(DesktopRuntime runtime, MeetingStartRequest start);
boost::asio::awaitable<void> stop_meeting_locked(DesktopRuntime runtime, bool forced,
                                                 MeetingTimingPtr timing = default_meeting_timing());

// The tray's toggle: under the lifecycle lock, the user's stop while a meeting records, else the start of `start`
// (a failed start shows nothing). A start in progress finishes first, so the toggle then stops what it began.
// True when it went for a start.
boost::asio::awaitable<bool> toggle_meeting_recording(DesktopRuntime runtime, MeetingStartRequest start,
                                                      MeetingTimingPtr timing = default_meeting_timing());

// Stops the recording without keeping it (its spool files go), snoozes the detected call it was recording, and
// removes its cloud leftovers when signed in. True when a meeting was recording and was discarded; false when the
// meeting had already stopped (or none had started), which leaves every recording as it was.
boost::asio::awaitable<bool> discard_active_meeting(DesktopRuntime runtime);
boost::asio::awaitable<void> cancel_and_discard_meeting(DesktopRuntime runtime);

// Clears the upload slot and the progress, hides the banner and aborts the running finalize task, if any; the
// session stays pending with its retry count. Never blocks.
void cancel_active_upload(const DesktopRuntime& runtime);

// Flips the pause of the recording (also when none records) and books the paused seconds; syncs. Returns whether
// the meeting is now paused.
bool toggle_meeting_pause(const DesktopRuntime& runtime);

// At quit while a meeting records: stops the engine, writes the merged record (quit rule) and, signed in with a
// staged backup upload that holds at least one chunk, waits for its seal at most `timing->seal_limit`. The state
// is left as it is and nothing is broadcast: the process is about to end. Returns the lifecycle lock, still held,
// so the quit can mark the runtime as quitting before anything else starts.
boost::asio::awaitable<AsyncMutex::Guard> graceful_shutdown_active_meeting(
    DesktopRuntime runtime, MeetingTimingPtr timing = default_meeting_timing());

// The seal of a staged backup upload at quit, raced against `limit`: whichever ends first ends the step (the
// request is then aborted); the outcome is ignored.
boost::asio::awaitable<void> seal_on_quit(std::shared_ptr<cloud::OrvitDesktopApiClient> api,
                                          cloud::CloudSettings settings, std::string staged_upload_id,
                                          std::string title, std::optional<std::string> remote_transcript_id,
                                          std::chrono::milliseconds limit);

// Deletes a discarded meeting's live transcript and then its staged upload in the cloud; failures are ignored.
boost::asio::awaitable<void> remote_meeting_cleanup_task(std::shared_ptr<cloud::OrvitDesktopApiClient> api,
                                                         cloud::CloudSettings settings,
                                                         std::optional<std::string> remote_transcript_id,
                                                         std::optional<std::string> staged_upload_id);

// The cloud slice of the configuration, copied under its mutex.
cloud::CloudSettings copy_cloud_settings(const DesktopRuntime& runtime);

}  // namespace orvit
