// Start and stop of a recording, and the discard of an automatic stop's short silent recording.

#include <fmt/format.h>

#include "common/async_mutex.hpp"
#include "common/async_runtime.hpp"
#include "common/error_text.hpp"
#include "common/wake_signal.hpp"
#include "meetings/finalize.hpp"
#include "meetings/live_meeting.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/spool_tasks.hpp"
#include "native/core/platform_services.hpp"
#include "native/core/sleep_services.hpp"
#include "orvit_native.h"

namespace orvit {

namespace asio = boost::asio;

namespace {

// A recording shorter than this without speech is dropped by an automatic stop.
constexpr double kDiscardBelowSeconds = 4.0;

struct RecordingSettings {
  std::optional<std::string> preferred_mic;
  bool stereo_dual_bus = true;
};

bool signed_in(const DesktopRuntime& runtime) {
  return runtime.config->with([](const DesktopConfig& c) { return c.is_authenticated(); });
}

// Removes the files of a short silent recording and its cloud leftovers.
asio::awaitable<void> discard_short_recording(DesktopRuntime runtime, SpoolSessionMeta record) {
  CrashSafeAudioSpool spool = runtime.spool;
  auto discard = [spool, id = record.session_id] { return spool.discard_session(id); };
  (void)co_await on_blocking_pool(runtime, discard);
  auto pending = co_await list_pending_sessions(runtime);
  runtime.state->with([&](RuntimeMutableState& s) {
    clear_active_meeting(s);
    if (record.remote_transcript_id) remove_transcript(s.transcripts, *record.remote_transcript_id);
    s.pending_spool = std::move(pending);
  });
  if ((record.remote_transcript_id || record.staged_upload_id) && signed_in(runtime)) {
    runtime.runtime->spawn("remote_meeting_cleanup_task",
                           remote_meeting_cleanup_task(runtime.api, copy_cloud_settings(runtime),
                                                       record.remote_transcript_id, record.staged_upload_id));
  }
  runtime.sync_overlay_windows_and_broadcast();
}

// Whether an automatic stop drops the recording: its length was read, is under 4.0 s, and it holds no speech. A
// WAV that could not be measured (a transient open failure) is kept.
asio::awaitable<bool> is_short_and_silent(const DesktopRuntime& runtime, const std::string& session_id) {
  CrashSafeAudioSpool spool = runtime.spool;
  auto inspect = [spool, session_id] { return spool.inspect_session_duration_and_speech(session_id); };
  const auto inspected = co_await on_blocking_pool(runtime, inspect);
  const bool discard =
      inspected.length_read && inspected.duration_seconds < kDiscardBelowSeconds && !inspected.has_speech;
  co_return discard;
}

// The steps after the recording is safe on disk: the discard of an automatic stop's short silent recording, or
// the session kept pending (saved offline, or its upload started).
asio::awaitable<void> after_recording_saved(DesktopRuntime runtime, SpoolSessionMeta record, bool forced,
                                            MeetingTimingPtr timing);

// Follows a stopped recording that waits for the disk: its status names the current error until the spool writer
// has saved it, then the steps after a saved stop run. Ends quietly when the quit took the recording.
asio::awaitable<void> unsaved_recording_task(DesktopRuntime runtime, bool forced, MeetingTimingPtr timing,
                                             std::string shown_error);

}  // namespace

cloud::CloudSettings copy_cloud_settings(const DesktopRuntime& runtime) {
  return runtime.config->with([](const DesktopConfig& c) { return cloud::cloud_settings_from(c); });
}

asio::awaitable<Status> start_meeting_session(DesktopRuntime runtime, MeetingStartRequest start) {
  // Held to the end: a second start waits for this one and then finds the meeting recording.
  const AsyncMutex::Guard lifecycle = co_await runtime.meeting_lifecycle_lock->lock();
  co_return co_await start_meeting_locked(std::move(runtime), std::move(start));
}

asio::awaitable<Status> start_meeting_locked(DesktopRuntime runtime, MeetingStartRequest start) {
  // Nothing starts once the quit has stopped the recording (the process is about to end).
  if (runtime.quitting->load() || runtime.audio->flags().meeting_recording.load()) co_return Status{};
  const auto settings = runtime.config->with([](const DesktopConfig& c) {
    return RecordingSettings{c.preferred_mic_device, c.stereo_dual_bus_meetings};
  });
  auto start_engine = [audio = runtime.audio, spool = runtime.spool, start, settings] {
    if (platform::macos_imp::query_permissions().microphone == "not_determined") orvit_macos_request_mic_access();
    return audio->start_meeting_recording(spool, start.title, start.provider_name, settings.stereo_dual_bus,
                                          settings.preferred_mic);
  };
  auto started = co_await on_blocking_pool(runtime, start_engine);
  if (!started) co_return fail(std::move(started.error()));
  // The machine's sleep waits for the stop while a meeting records.
  platform::macos_imp::hold_sleep_delay(true);
  json live_transcript = initial_live_transcript(*started, start.title, start.provider_name);
  runtime.capture_streams_warm->store(true);
  runtime.state->with([&](RuntimeMutableState& s) {
    const Instant now = std::chrono::steady_clock::now();
    s.pending_detected_call.reset();
    s.finished_meeting.reset();
    s.active_meeting = *started;
    s.active_live_transcript = std::move(live_transcript);
    s.live_pcm_cursor = 0;
    s.live_chunk_index = 0;
    s.live_last_progress_at = now;
    s.active_call_signature = start.call_signature;
    s.active_meeting_app_name = start.app_name;
    s.voice_note_session = start.voice_note_candidate;
    s.call_audio_seen = false;
    s.started_at = now;
    s.paused_total_secs = 0;
    s.paused_since.reset();
    s.banner_compact = false;
    s.recording_banner_dismissed = false;
    s.dead_call_ticks = 0;
  });
  runtime.activity_wake->notify();  // the loops that sleep while nothing records
  runtime.sync_overlay_windows_and_broadcast();
  // Signed in, the recording also becomes a live cloud meeting.
  const auto config = runtime.config->with([](const DesktopConfig& c) { return c; });
  if (config.is_authenticated()) {
    runtime.runtime->spawn(
        "live_meeting_start_task",
        live_meeting_start_task(runtime, config, started->title, started->provider_name, started->session_id));
  }
  co_return Status{};
}

asio::awaitable<void> stop_meeting_internal(DesktopRuntime runtime, bool forced, MeetingTimingPtr timing) {
  // A start still running finishes first; this stop then ends what it began.
  const AsyncMutex::Guard lifecycle = co_await runtime.meeting_lifecycle_lock->lock();
  co_await stop_meeting_locked(std::move(runtime), forced, std::move(timing));
}

asio::awaitable<void> stop_meeting_locked(DesktopRuntime runtime, bool forced, MeetingTimingPtr timing) {
  auto [state_copy, stop_signal] = runtime.state->with([](RuntimeMutableState& s) {
    return std::pair{std::exchange(s.active_meeting, std::nullopt), std::exchange(s.live_stream_stop, std::nullopt)};
  });
  if (stop_signal) (*stop_signal)->send(true);
  stop_signal.reset();

  // The state's copy of the record goes into the final metadata, written once by the spool writer.
  auto merge = [state_copy](SpoolSessionMeta& record) {
    if (state_copy) record = merge_state_copy(std::move(record), *state_copy, MergeRule::kStop);
  };
  auto stop_engine = [audio = runtime.audio, merge] { return audio->stop_meeting_recording_keeping_backlog(merge); };
  auto stopped = co_await on_blocking_pool(runtime, stop_engine);
  if (!stopped) {
    platform::macos_imp::hold_sleep_delay(false);
    co_return;  // nothing was recording
  }
  if (const auto* unsaved = std::get_if<UnsavedSpoolSession>(&*stopped)) {
    // The disk refuses writes: the stop is answered and the meeting leaves the live view; the recording is saved
    // once writes work again, the machine's sleep still held back until then.
    runtime.capture_streams_warm->store(runtime.audio->flags().dictation_capturing.load());
    runtime.state->with([](RuntimeMutableState& s) { clear_active_meeting(s); });
    runtime.set_clean_status(recording_not_saved_yet(unsaved->error), true);
    runtime.sync_overlay_windows_and_broadcast();
    runtime.runtime->spawn("unsaved_recording_task",
                           unsaved_recording_task(runtime, forced, std::move(timing), unsaved->error));
    co_return;
  }
  platform::macos_imp::hold_sleep_delay(false);  // the recording is safe on disk
  runtime.capture_streams_warm->store(runtime.audio->flags().dictation_capturing.load());
  co_await after_recording_saved(runtime, std::get<SpoolSessionMeta>(std::move(*stopped)), forced, std::move(timing));
}

namespace {

asio::awaitable<void> unsaved_recording_task(DesktopRuntime runtime, bool forced, MeetingTimingPtr timing,
                                             std::string shown_error) {
  for (;;) {
    if (!co_await steady_sleep(timing->unsaved_recording_poll)) co_return;
    // Under the lifecycle lock: the saved recording's steps never overlap a start or the quit.
    const AsyncMutex::Guard lifecycle = co_await runtime.meeting_lifecycle_lock->lock();
    std::optional<ClosedSpoolSession> outcome = runtime.audio->take_saved_recording();
    if (!outcome) {
      platform::macos_imp::hold_sleep_delay(false);
      co_return;  // ended by the quit
    }
    if (const auto* unsaved = std::get_if<UnsavedSpoolSession>(&*outcome)) {
      if (unsaved->error != shown_error) {
        shown_error = unsaved->error;
        runtime.set_clean_status(recording_not_saved_yet(shown_error), true);
        runtime.sync_overlay_windows_and_broadcast();
      }
      continue;
    }
    platform::macos_imp::hold_sleep_delay(false);
    co_await after_recording_saved(runtime, std::get<SpoolSessionMeta>(std::move(*outcome)), forced, std::move(timing));
    co_return;
  }
}

asio::awaitable<void> after_recording_saved(DesktopRuntime runtime, SpoolSessionMeta record, bool forced,
                                            MeetingTimingPtr timing) {
  if (!forced && co_await is_short_and_silent(runtime, record.session_id)) {
    co_await discard_short_recording(runtime, std::move(record));
    co_return;
  }

  const bool authenticated = signed_in(runtime);
  auto pending = co_await list_pending_sessions(runtime);
  runtime.state->with([&](RuntimeMutableState& s) {
    clear_active_meeting(s);
    s.upload_banner_dismissed = false;
    s.pending_spool = std::move(pending);
    if (!authenticated) {
      s.status_banner =
          StatusBannerMsg{error_text::undash(fmt::format("Saved '{}' offline. Sign in to sync and generate summary.{}",
                                                         record.title, audio_gap_note(record.audio_gap_ms))),
                          false};
    }
  });
  runtime.sync_overlay_windows_and_broadcast();
  if (authenticated) upload_finalized_meeting(runtime, record, std::move(timing));
}

}  // namespace

asio::awaitable<bool> toggle_meeting_recording(DesktopRuntime runtime, MeetingStartRequest start,
                                               MeetingTimingPtr timing) {
  const AsyncMutex::Guard lifecycle = co_await runtime.meeting_lifecycle_lock->lock();
  if (runtime.audio->flags().meeting_recording.load()) {
    co_await stop_meeting_locked(std::move(runtime), true, std::move(timing));
    co_return false;
  }
  (void)co_await start_meeting_locked(std::move(runtime), std::move(start));
  co_return true;
}

asio::awaitable<void> stop_and_upload_meeting(DesktopRuntime runtime, MeetingTimingPtr timing) {
  co_await stop_meeting_internal(std::move(runtime), true, std::move(timing));
}

}  // namespace orvit
