#include "meetings/live_backup_loop.hpp"

#include "audio/capture_engine.hpp"
#include "common/async_runtime.hpp"
#include "meetings/finalize.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/periodic.hpp"
#include "meetings/spool_tasks.hpp"
#include "meetings/upload_rules.hpp"

namespace orvit {

namespace asio = boost::asio;

namespace {

// The meeting as the backup step copies it.
struct BackupView {
  std::string session_id;
  std::string title;
  std::string provider_name;
  std::optional<std::string> remote_transcript_id;
  std::optional<std::string> staged_upload_id;
  std::uint64_t cursor = 0;
  std::uint64_t chunk_index = 0;
};

std::optional<BackupView> read_view(const DesktopRuntime& rt) {
  return rt.state->with([](const RuntimeMutableState& s) -> std::optional<BackupView> {
    if (!s.active_meeting) return std::nullopt;
    const SpoolSessionMeta& m = *s.active_meeting;
    return BackupView{
        m.session_id,        m.title, m.provider_name, m.remote_transcript_id, m.staged_upload_id, m.staged_byte_cursor,
        m.staged_chunk_index};
  });
}

// Whether the chunk run goes on: the engine records, is not paused, and the active meeting is still this session
// (a stop followed at once by the next start leaves the flags set).
bool still_recording(const DesktopRuntime& rt, const std::string& session_id) {
  const CaptureFlags& flags = rt.audio->flags();
  if (!flags.meeting_recording.load() || flags.meeting_paused.load()) return false;
  return rt.state->with([&](const RuntimeMutableState& s) { return s.active_meeting_is(session_id); });
}

// Sets the staged fields in the state's copy (same session only), then in the engine's copy and in the spool
// metadata. False when the meeting is no longer this session.
asio::awaitable<bool> store_staged(const DesktopRuntime& rt, const std::string& session_id,
                                   std::optional<std::string> upload_id, std::uint64_t cursor,
                                   std::uint64_t chunk_index) {
  auto record = rt.state->with([&](RuntimeMutableState& s) -> std::optional<SpoolSessionMeta> {
    if (!s.active_meeting_is(session_id)) return std::nullopt;
    s.active_meeting->staged_upload_id = upload_id;
    s.active_meeting->staged_byte_cursor = cursor;
    s.active_meeting->staged_chunk_index = chunk_index;
    return *s.active_meeting;
  });
  if (!record) co_return false;
  // Written by the engine with its own copy (which carries the fields into the final metadata), only while its
  // session is active: a recording cancelled meanwhile gets no metadata file back.
  auto persist = [audio = rt.audio, record = *record] {
    ActiveMeetingMetaChange change;
    change.staged_upload_id = record.staged_upload_id;
    change.staged_byte_cursor = record.staged_byte_cursor;
    change.staged_chunk_index = record.staged_chunk_index;
    audio->update_active_meeting_meta(record.session_id, change);  // writes the file; the stop merges the state copy
  };
  co_await on_blocking_pool(rt, persist);
  co_return true;
}

}  // namespace

LiveWavBackup::LiveWavBackup(DesktopRuntime runtime, MeetingTimingPtr upload_timing)
    : rt_(std::move(runtime)), upload_timing_(std::move(upload_timing)) {}

asio::awaitable<void> LiveWavBackup::tick() {
  if (!rt_.audio->flags().meeting_recording.load()) co_return;
  const auto settings = rt_.config->with([](const DesktopConfig& c) {
    return c.is_authenticated() ? std::optional(cloud::cloud_settings_from(c)) : std::nullopt;
  });
  if (!settings) co_return;
  const bool paused = rt_.audio->flags().meeting_paused.load();
  auto view = read_view(rt_);
  if (!view) co_return;

  if (paused) {
    // Only a paused meeting needs a heartbeat; while it records, the chunks keep the upload alive.
    if (view->staged_upload_id) {
      (void)co_await rt_.api->send_upload_heartbeat(*settings, *view->staged_upload_id, true, view->title,
                                                    view->remote_transcript_id);
    }
    co_return;
  }
  if (!view->staged_upload_id) {
    auto opened = co_await rt_.api->start_streaming_upload(*settings, view->session_id, view->title,
                                                           view->provider_name, view->remote_transcript_id, true);
    if (!opened) co_return;
    view->staged_upload_id = *opened;
    if (!co_await store_staged(rt_, view->session_id, *opened, view->cursor, view->chunk_index)) {
      // Stopped or cancelled meanwhile: nothing will send to this upload, and it would finalize on its own.
      rt_.runtime->spawn("remote_meeting_cleanup_task",
                         remote_meeting_cleanup_task(rt_.api, *settings, std::nullopt, std::move(*opened)));
      co_return;
    }
  }

  while (still_recording(rt_, view->session_id)) {
    auto read = [spool = rt_.spool, id = view->session_id, cursor = view->cursor] {
      return spool.read_file_bytes_slice(id, cursor, kBackupChunkMaxBytes);
    };
    auto slice = co_await on_blocking_pool(rt_, read);
    if (!slice || slice->bytes.size() < kBackupChunkMinBytes) co_return;
    auto sent = co_await rt_.api->upload_streaming_chunk(*settings, *view->staged_upload_id, view->chunk_index,
                                                         std::move(slice->bytes));
    if (!sent) {
      // The service finished this upload already (e.g. as an orphan): the next tick opens a new one from 0.
      if (sent.error().message().find("UPLOAD_ALREADY_COMPLETED") != std::string::npos) {
        co_await store_staged(rt_, view->session_id, std::nullopt, 0, 0);
      }
      co_return;
    }
    view->cursor = slice->next_offset;
    if (view->chunk_index < UINT64_MAX) ++view->chunk_index;
    if (!co_await store_staged(rt_, view->session_id, view->staged_upload_id, view->cursor, view->chunk_index)) {
      co_return;
    }
  }
}

asio::awaitable<void> LiveWavBackup::idle_retry() {
  if (!rt_.config->with([](const DesktopConfig& c) { return c.is_authenticated(); })) co_return;
  if (rt_.state->with([](const RuntimeMutableState& s) { return s.uploading_session_id.has_value(); })) co_return;
  const auto pending = co_await refresh_pending_spool(rt_);
  if (auto session = find_retryable_spool_session(pending)) upload_finalized_meeting(rt_, *session, upload_timing_);
}

asio::awaitable<void> live_wav_backup_loop(DesktopRuntime runtime, LiveBackupOptions options, std::stop_token stop) {
  auto wake = runtime.activity_wake;
  auto audio = runtime.audio;
  auto backup = std::make_shared<LiveWavBackup>(std::move(runtime), options.upload_timing);
  ActiveLoop loop{
      .period = options.period,
      .active = [audio] { return audio->flags().meeting_recording.load(); },
      .tick = [backup] { return backup->tick(); },
      .idle_period = options.idle_retry_period,
      .idle_tick = [backup] { return backup->idle_retry(); },
  };
  co_await run_while_active(std::move(loop), std::move(wake), std::move(stop));
}

}  // namespace orvit
