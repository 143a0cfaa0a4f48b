// The finalize task of a stopped recording: live finalize or plain upload, then the success or failure steps, the
// retry after a failure and the clear of the done banner.

#include "meetings/finalize.hpp"

#include <fmt/format.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async_mutex.hpp"
#include "common/async_runtime.hpp"
#include "common/error_text.hpp"
#include "common/text.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/spool_tasks.hpp"
#include "meetings/upload_rules.hpp"
#include "meetings/workspace_tasks.hpp"
#include "native/core/platform_services.hpp"
#include "runtime/cached_workspace.hpp"
#include "runtime/session_expiry.hpp"

namespace orvit {

namespace asio = boost::asio;

namespace {

using Owner = std::shared_ptr<AbortHandle>;

// Frees the upload slot when `owner` still holds it: the progress goes back to idle and the slot and task are
// cleared. False when a later upload (or a cancel) has the slot.
bool release_upload_slot(RuntimeMutableState& s, const Owner& owner) {
  if (s.upload_task != owner) return false;
  s.upload_progress = UploadProgressView{};
  s.uploading_session_id.reset();
  s.upload_task.reset();
  return true;
}

// Armed for the whole cloud part of the task; when the task ends early (aborted, or an escaped exception) it frees
// the slot it holds and syncs. The spool record is not touched.
class UploadProgressResetGuard {
 public:
  UploadProgressResetGuard(DesktopRuntime runtime, Owner owner)
      : runtime_(std::move(runtime)), owner_(std::move(owner)) {}
  UploadProgressResetGuard(const UploadProgressResetGuard&) = delete;
  UploadProgressResetGuard& operator=(const UploadProgressResetGuard&) = delete;
  ~UploadProgressResetGuard() {
    if (!armed_) return;
    try {
      runtime_.state->with([&](RuntimeMutableState& s) { release_upload_slot(s, owner_); });
      runtime_.sync_overlay_windows_and_broadcast();
    } catch (...) {
    }
  }
  void disarm() { armed_ = false; }

 private:
  DesktopRuntime runtime_;
  Owner owner_;
  bool armed_ = true;
};

// Spawns `task` so that aborting `owner` cancels it: the task runs on a strand of its own, and the abort emits the
// cancellation signal on that strand (which aborts the transfer in flight).
void spawn_abortable(const DesktopRuntime& runtime, const Owner& owner, std::string name, asio::awaitable<void> task) {
  auto strand = asio::make_strand(runtime.runtime->io());
  auto signal = std::make_shared<asio::cancellation_signal>();
  owner->on_abort(
      [strand, signal] { asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); }); });
  // The signal lives until the task has completed: its slot is in use until then.
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), [signal, name = std::move(name)](std::exception_ptr e) {
                   if (e) log_escaped_exception(name, e);
                 }));
}

// Waits, at most `limit`, while the live stream of this session is still registered: the finalize must begin after
// the stream's closing steps, and a stream busy in a slow send takes the live cloud lock only once that send ends.
asio::awaitable<void> wait_for_own_streamer_end(const DesktopRuntime& runtime, const std::string& session_id,
                                                const MeetingTiming& timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.streamer_end_limit;
  const auto registered = [&] {
    return runtime.state->with([&](const RuntimeMutableState& s) { return s.live_ws_session_id == session_id; });
  };
  while (registered() && std::chrono::steady_clock::now() < deadline) {
    if (!co_await steady_sleep(timing.streamer_end_poll)) co_return;
  }
}

// The cloud write_failure: the live meeting's finalize (a live meeting the cloud no longer knows is uploaded as a new
// recording), or a plain resumable upload followed by the notes.
asio::awaitable<Result<cloud::TranscriptRecord>> send_recording(const DesktopRuntime& runtime,
                                                                const SpoolSessionMeta& session,
                                                                const cloud::CloudSettings& settings,
                                                                const Owner& owner) {
  const auto wav = runtime.spool.wav_path(session.session_id);
  const auto progress = upload_progress_callback(runtime, session.title, owner);
  const auto& api = *runtime.api;
  if (session.remote_transcript_id) {
    auto finalized =
        co_await api.finalize_live_meeting_resumable(settings, *session.remote_transcript_id, wav, session.title,
                                                     session.live_notes, session.staged_upload_id, progress);
    if (finalized || owner->aborted() || !live_meeting_is_gone(finalized.error())) co_return finalized;
    co_return co_await api.upload_meeting_file_resumable(settings, wav, session.title, session.provider_name,
                                                         session.staged_upload_id, progress);
  }
  auto uploaded = co_await api.upload_meeting_file_resumable(settings, wav, session.title, session.provider_name,
                                                             session.staged_upload_id, progress);
  if (uploaded && !owner->aborted() && !text::trim(session.live_notes).empty()) {
    (void)co_await api.update_meeting_notes(settings, uploaded->id, session.live_notes);
  }
  co_return uploaded;
}

// The abort came after the service accepted the recording: the session is marked uploaded and the pending list
// refreshed; nothing else is shown (the user cancelled the upload view).
asio::awaitable<void> keep_aborted_success(const DesktopRuntime& runtime, const std::string& session_id,
                                           const std::string& transcript_id) {
  co_await mark_session_uploaded(runtime, session_id, transcript_id);
  (void)co_await refresh_pending_spool(runtime);
  runtime.sync_overlay_windows_and_broadcast();
}

asio::awaitable<void> finish_success(DesktopRuntime runtime, SpoolSessionMeta session, cloud::CloudSettings settings,
                                     Owner owner, cloud::TranscriptRecord record, MeetingTimingPtr timing) {
  co_await mark_session_uploaded(runtime, session.session_id, record.id);
  const auto generation = session_generation_for(runtime, settings);
  if (auto workspace = co_await runtime.api->fetch_workspace_bootstrap(settings)) {
    runtime.state->with(
        [&](RuntimeMutableState& s) { replace_cached_workspace_if_current(s, generation, std::move(*workspace)); });
  }
  auto listing = co_await list_pending_sessions(runtime);
  const auto next = next_session_after_upload(listing, session.session_id);
  runtime.state->with([&](RuntimeMutableState& s) {
    release_upload_slot(s, owner);
    s.pending_spool = std::move(listing);
    if (!s.upload_banner_dismissed) s.finished_meeting = FinishedMeeting{"Meeting note ready", record.title, record.id};
    s.status_banner = StatusBannerMsg{
        error_text::undash(fmt::format("Saved '{}'{}", record.title, audio_gap_note(session.audio_gap_ms))), false};
  });
  ordered_json event = ordered_json::object();
  event["title"] = record.title;
  event["transcriptId"] = record.id;
  runtime.events->send("meeting_finalized", dump_compact(event));
  platform::macos_imp::post_native_notification(
      "Orvit Meeting Ready", fmt::format("{} has been finalized with speaker transcript and summary.", record.title));
  runtime.sync_overlay_windows_and_broadcast();
  if (!next) {
    runtime.runtime->spawn("ready_notice_clear_task", ready_notice_clear_task(runtime, timing));
  } else if (!runtime.audio->flags().meeting_recording.load()) {
    upload_finalized_meeting(runtime, *next, timing);
  }
}

asio::awaitable<void> finish_failure(DesktopRuntime runtime, SpoolSessionMeta session, Owner owner, Error error,
                                     std::optional<std::string> credential, MeetingTimingPtr timing) {
  const std::string text = sanitize_error_string(error.message());
  const bool rate_limited = is_rate_limited(text);
  const UploadFailureClass failure = classify_upload_failure(error);
  session.retry_count = retry_count_after_failure(session.retry_count, rate_limited);
  session.last_error = text;
  session.last_failure_class = std::string(upload_failure_class_name(failure));
  CrashSafeAudioSpool spool = runtime.spool;
  auto write_failure = [spool, session] { return spool.write_meta(session); };
  (void)co_await on_blocking_pool(runtime, write_failure);
  auto listing = co_await list_pending_sessions(runtime);
  // A refused session says that the sign-in expired, in place of "Saved offline (Unauthorized)".
  const bool expired = refuses_stored_session(runtime, credential, error);
  std::string status =
      expired ? std::string(kSignInExpiredText)
              : sanitize_error_string(fmt::format("Saved offline ({}){}", text, audio_gap_note(session.audio_gap_ms)));
  runtime.state->with([&](RuntimeMutableState& s) {
    release_upload_slot(s, owner);
    s.pending_spool = std::move(listing);
    s.status_banner = StatusBannerMsg{std::move(status), true};
    if (expired) remember_session_refusal(s, *credential);
  });
  runtime.sync_overlay_windows_and_broadcast();
  // A refused sign-in or quota waits for a new credential (it clears the class and the count).
  if (!awaits_new_credential(session) && session.retry_count <= kMaxUploadRetries) {
    runtime.runtime->spawn("pending_spool_retry_task",
                           pending_spool_retry_task(runtime, session.session_id,
                                                    upload_retry_delay(session.retry_count, rate_limited), timing));
  }
}

// `meeting_finalize_task`: holds the upload slot of `owner` until it ends. An abort ends it at its next wait; the
// guard then frees the slot, and the session stays pending as it was, unless the service had already accepted the
// recording: a success is marked uploaded even when the abort came after it, or a later retry would send it again.
asio::awaitable<void> meeting_finalize_task(DesktopRuntime runtime, SpoolSessionMeta session,
                                            cloud::CloudSettings settings, Owner owner, MeetingTimingPtr timing) {
  // Cancellation is seen through `owner->aborted()` after each wait, never as an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  UploadProgressResetGuard guard(runtime, owner);
  co_await wait_for_own_streamer_end(runtime, session.session_id, *timing);
  if (owner->aborted()) co_return;
  AsyncMutex::Guard cloud_lock;
  try {
    cloud_lock = co_await runtime.live_cloud_lock->lock();
  } catch (const boost::system::system_error&) {
    co_return;  // aborted while waiting for the lock
  }
  if (owner->aborted()) co_return;
  auto outcome = co_await send_recording(runtime, session, settings, owner);
  cloud_lock.unlock();
  if (owner->aborted()) {
    if (outcome) co_await keep_aborted_success(runtime, session.session_id, outcome->id);
    co_return;
  }
  guard.disarm();
  if (outcome) {
    co_await finish_success(runtime, std::move(session), std::move(settings), owner, std::move(*outcome), timing);
  } else {
    co_await finish_failure(runtime, std::move(session), owner, std::move(outcome.error()), std::move(settings.bearer),
                            timing);
  }
}

}  // namespace

std::function<void(std::uint64_t, std::uint64_t)> upload_progress_callback(DesktopRuntime runtime, std::string label,
                                                                           Owner owner) {
  return [runtime = std::move(runtime), label = std::move(label), owner = std::move(owner)](std::uint64_t done,
                                                                                            std::uint64_t total) {
    const std::uint8_t percent = upload_progress_percent(done, total);
    const bool shown = runtime.state->with([&](RuntimeMutableState& s) {
      if (s.upload_task != owner) return false;  // cancelled, or another upload's view by now
      s.upload_progress = UploadProgressView{true, label, percent};
      return true;
    });
    if (shown) runtime.sync_overlay_windows_and_broadcast();
  };
}

void upload_finalized_meeting(const DesktopRuntime& runtime, const SpoolSessionMeta& session, MeetingTimingPtr timing) {
  auto settings = copy_cloud_settings(runtime);
  if (!settings.bearer) return;
  auto owner = AbortHandle::create();
  const bool claimed = runtime.state->with([&](RuntimeMutableState& s) {
    if (s.uploading_session_id) return false;
    s.uploading_session_id = session.session_id;
    s.upload_task = owner;
    s.upload_progress = UploadProgressView{true, session.title, 5};
    return true;
  });
  if (!claimed) return;
  runtime.sync_overlay_windows_and_broadcast();
  spawn_abortable(runtime, owner, "upload_finalized_meeting",
                  meeting_finalize_task(runtime, session, std::move(settings), owner, std::move(timing)));
}

asio::awaitable<void> pending_spool_retry_task(DesktopRuntime runtime, std::string session_id,
                                               std::chrono::seconds delay, MeetingTimingPtr timing) {
  if (!co_await timing->sleep(delay)) co_return;
  if (runtime.audio->flags().meeting_recording.load()) co_return;
  if (runtime.state->with([](const RuntimeMutableState& s) { return s.uploading_session_id.has_value(); })) co_return;
  const auto listing = co_await list_pending_sessions(runtime);
  const auto it = std::find_if(listing.begin(), listing.end(),
                               [&](const SpoolSessionMeta& s) { return s.session_id == session_id; });
  if (it != listing.end()) upload_finalized_meeting(runtime, *it, std::move(timing));
}

asio::awaitable<void> ready_notice_clear_task(DesktopRuntime runtime, MeetingTimingPtr timing) {
  if (!co_await timing->sleep(timing->ready_notice_clear)) co_return;
  const bool was_set = runtime.state->with(
      [](RuntimeMutableState& s) { return std::exchange(s.finished_meeting, std::nullopt).has_value(); });
  if (was_set) runtime.sync_overlay_windows_and_broadcast();
}

}  // namespace orvit
