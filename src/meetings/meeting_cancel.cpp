// Cancel and discard of a recording, cancel of the running upload, the pause toggle, and the stop at quit.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async_mutex.hpp"
#include "common/async_runtime.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/spool_tasks.hpp"
#include "native/core/shell_cmd.hpp"
#include "native/core/sleep_services.hpp"

namespace orvit {

namespace asio = boost::asio;
using platform::macos_imp::ShellCmd;

namespace {

const ShellCmd kHiddenBanner{ShellCmd::SetBannerVisible{false, 296, 54}};

std::uint64_t whole_seconds_since(Instant since, Instant now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

// The quit's stop, under the lifecycle lock.
asio::awaitable<void> stop_at_quit(DesktopRuntime runtime, MeetingTimingPtr timing) {
  // A stopped recording that still waits for the disk is ended here too: written as far as it goes, the rest
  // counted as lost.
  if (!runtime.audio->flags().meeting_recording.load() && !runtime.audio->has_unsaved_recording()) co_return;
  auto [state_copy, stop_signal] = runtime.state->with([](RuntimeMutableState& s) {
    return std::pair{std::exchange(s.active_meeting, std::nullopt), std::exchange(s.live_stream_stop, std::nullopt)};
  });
  if (stop_signal) (*stop_signal)->send(true);
  // On a thread of its own: every thread of the shared blocking pool may be waiting on a hung sound server.
  asio::thread_pool quit_thread(1);
  auto stop_engine = [audio = runtime.audio] { return audio->stop_meeting_recording(); };
  auto stopped = co_await run_blocking(quit_thread, stop_engine);
  if (!stopped || !*stopped) co_return;
  SpoolSessionMeta record = std::move(**stopped);
  if (state_copy) record = merge_state_copy(std::move(record), *state_copy, MergeRule::kQuit);
  CrashSafeAudioSpool spool = runtime.spool;
  auto write_merged = [spool, record] { return spool.write_meta(record); };
  (void)co_await run_blocking(quit_thread, write_merged);
  if (!record.staged_upload_id || record.staged_chunk_index == 0) co_return;
  const auto settings = copy_cloud_settings(runtime);
  if (!settings.bearer) co_return;
  co_await seal_on_quit(runtime.api, settings, *record.staged_upload_id, record.title, record.remote_transcript_id,
                        timing->seal_limit);
}

}  // namespace

asio::awaitable<void> remote_meeting_cleanup_task(std::shared_ptr<cloud::OrvitDesktopApiClient> api,
                                                  cloud::CloudSettings settings,
                                                  std::optional<std::string> remote_transcript_id,
                                                  std::optional<std::string> staged_upload_id) {
  if (remote_transcript_id) (void)co_await api->delete_transcript(settings, *remote_transcript_id);
  if (staged_upload_id) co_await api->delete_upload(settings, *staged_upload_id);
}

asio::awaitable<void> cancel_and_discard_meeting(DesktopRuntime runtime) {
  (void)co_await discard_active_meeting(std::move(runtime));
}

asio::awaitable<bool> discard_active_meeting(DesktopRuntime runtime) {
  // A start still running finishes first; this cancel then discards what it began.
  const AsyncMutex::Guard lifecycle = co_await runtime.meeting_lifecycle_lock->lock();
  struct Taken {
    bool meeting = false;
    std::optional<std::string> call_signature;
    std::optional<std::string> remote_transcript_id;
    std::optional<std::string> staged_upload_id;
    std::optional<std::shared_ptr<WatchValue<bool>>> stop_signal;
  };
  // The meeting leaves the state first, as at a stop: a cloud opening answered from now on finds no meeting to tie
  // itself to, and deletes what it opened; one answered before is in the ids taken here.
  Taken taken = runtime.state->with([](RuntimeMutableState& s) {
    Taken t;
    s.live_ws_session_id.reset();
    t.call_signature = s.active_call_signature;
    if (auto meeting = std::exchange(s.active_meeting, std::nullopt)) {
      t.meeting = true;
      t.remote_transcript_id = meeting->remote_transcript_id;
      t.staged_upload_id = meeting->staged_upload_id;
    }
    t.stop_signal = std::exchange(s.live_stream_stop, std::nullopt);
    return t;
  });
  if (taken.stop_signal) (*taken.stop_signal)->send(true);
  taken.stop_signal.reset();

  auto cancel_engine = [audio = runtime.audio, spool = runtime.spool] { audio->cancel_and_discard_meeting(spool); };
  co_await on_blocking_pool(runtime, cancel_engine);
  platform::macos_imp::hold_sleep_delay(false);
  runtime.capture_streams_warm->store(runtime.audio->flags().dictation_capturing.load());
  if (taken.call_signature) {
    const std::uint64_t now_ms = now_epoch_ms();
    runtime.call_detector->with([&](CallDetector& d) { d.snooze_signature(*taken.call_signature, now_ms); });
  }
  auto pending = co_await list_pending_sessions(runtime);
  runtime.state->with([&](RuntimeMutableState& s) {
    clear_active_meeting(s);
    if (taken.remote_transcript_id) remove_transcript(s.transcripts, *taken.remote_transcript_id);
    s.pending_spool = std::move(pending);
  });
  if (taken.remote_transcript_id || taken.staged_upload_id) {
    const auto settings = copy_cloud_settings(runtime);
    if (settings.bearer) {
      runtime.runtime->spawn("remote_meeting_cleanup_task",
                             remote_meeting_cleanup_task(runtime.api, settings, std::move(taken.remote_transcript_id),
                                                         std::move(taken.staged_upload_id)));
    }
  }
  runtime.sync_overlay_windows_and_broadcast();
  co_return taken.meeting;
}

void cancel_active_upload(const DesktopRuntime& runtime) {
  auto task = runtime.state->with([](RuntimeMutableState& s) {
    s.upload_progress = UploadProgressView{};
    s.uploading_session_id.reset();
    s.upload_banner_dismissed = true;
    return std::exchange(s.upload_task, nullptr);
  });
  if (task) task->abort();
  platform::macos_imp::dispatch_shell_cmd(kHiddenBanner);
  runtime.sync_overlay_windows_and_broadcast();
}

bool toggle_meeting_pause(const DesktopRuntime& runtime) {
  const bool was_paused = runtime.audio->toggle_meeting_paused();
  runtime.state->with([&](RuntimeMutableState& s) {
    const Instant now = std::chrono::steady_clock::now();
    if (!was_paused) {
      s.paused_since = now;
      return;
    }
    if (auto since = std::exchange(s.paused_since, std::nullopt)) {
      const std::uint64_t paused = whole_seconds_since(*since, now);
      s.paused_total_secs = s.paused_total_secs > UINT64_MAX - paused ? UINT64_MAX : s.paused_total_secs + paused;
    }
  });
  runtime.sync_overlay_windows_and_broadcast();
  return !was_paused;
}

asio::awaitable<AsyncMutex::Guard> graceful_shutdown_active_meeting(DesktopRuntime runtime, MeetingTimingPtr timing) {
  // A start still running finishes first, so the quit stops what it began. Handed back still held: nothing starts
  // anew.
  AsyncMutex::Guard lifecycle = co_await runtime.meeting_lifecycle_lock->lock();
  co_await stop_at_quit(std::move(runtime), std::move(timing));
  co_return lifecycle;
}

asio::awaitable<void> seal_on_quit(std::shared_ptr<cloud::OrvitDesktopApiClient> api, cloud::CloudSettings settings,
                                   std::string staged_upload_id, std::string title,
                                   std::optional<std::string> remote_transcript_id, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Whichever ends first ends the step; the other is cancelled (the request's transfer is aborted).
  (void)co_await (api->seal_streaming_upload_with_transcript(std::move(settings), std::move(staged_upload_id),
                                                             std::move(title), std::move(remote_transcript_id)) ||
                  timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

}  // namespace orvit
