// The 2 s loop (asleep while nothing records) that sends the recording to the live meeting as REST chunks whenever the
// WebSocket does not carry it, and opens the live meeting itself when the start at the recording's beginning failed.

#include <spdlog/spdlog.h>

#include "common/async_mutex.hpp"
#include "common/async_runtime.hpp"
#include "meetings/live_meeting.hpp"
#include "meetings/live_state.hpp"
#include "meetings/live_transcript_merge.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/periodic.hpp"
#include "meetings/spool_tasks.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit {

namespace asio = boost::asio;

namespace {

using namespace live_state;

// What one turn reads under the state mutex (step 3).
struct ChunkView {
  bool ws_carries_audio = false;
  bool start_in_flight = false;
  std::uint64_t secs_since_progress = 0;
  std::string session_id;
  std::optional<std::string> live_meeting_id;
  std::string title;
  std::string provider_name;
  std::uint64_t cursor = 0;
  std::uint32_t chunk_index = 0;
};

std::optional<ChunkView> read_view(const DesktopRuntime& rt, Instant now) {
  return rt.state->with([&](const RuntimeMutableState& s) -> std::optional<ChunkView> {
    if (!s.active_meeting) return std::nullopt;
    const SpoolSessionMeta& m = *s.active_meeting;
    ChunkView v;
    v.ws_carries_audio = s.live_ws_session_id == m.session_id;
    v.start_in_flight = s.live_start_in_flight == m.session_id;
    if (s.live_last_progress_at) {
      const auto since = now - *s.live_last_progress_at;
      v.secs_since_progress =
          since.count() > 0
              ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count())
              : 0;
    } else {
      v.secs_since_progress = DesktopRuntime::current_meeting_elapsed_secs(s, now);
    }
    v.session_id = m.session_id;
    v.live_meeting_id = m.remote_transcript_id;
    v.title = m.title;
    v.provider_name = m.provider_name;
    v.cursor = s.live_pcm_cursor;
    v.chunk_index = s.live_chunk_index;
    return v;
  });
}

void mark_progress(const DesktopRuntime& rt, const std::string& session_id, Instant now) {
  rt.state->with([&](RuntimeMutableState& s) {
    if (s.active_meeting_is(session_id)) s.live_last_progress_at = now;
  });
}

// Step 5: opens the live meeting; its id, or none (the next attempt then waits 15 s).
asio::awaitable<std::optional<std::string>> open_live_meeting(const DesktopRuntime& rt, const DesktopConfig& config,
                                                              const ChunkView& view, Instant now) {
  std::optional<std::string> id;
  if (claim_live_start(rt, view.session_id)) {
    auto answer =
        co_await rt.api->start_live_meeting(cloud::cloud_settings_from(config), view.title, view.provider_name);
    release_live_start(rt, view.session_id);
    if (answer) id = answer_transcript_id(*answer);
    if (id && !store_live_start(rt, view.session_id, *id, answer_transcript(*answer), false)) {
      drop_unused_live_meeting(rt, cloud::cloud_settings_from(config), *std::exchange(id, std::nullopt));
    }
  }
  if (!id) {
    mark_progress(rt, view.session_id, now);
    co_return std::nullopt;
  }
  co_await set_remote_id_in_spool(rt, view.session_id, *id);
  spawn_live_ws_streamer(rt, view.session_id, *id, config);
  co_return id;
}

// Step 9: a slice with speech goes to the live meeting.
asio::awaitable<void> append_chunk(const DesktopRuntime& rt, const DesktopConfig& config, const ChunkView& view,
                                   const std::string& live_meeting_id, CrashSafeAudioSpool::WavSlice slice) {
  auto answer = co_await rt.api->append_live_meeting_chunk(cloud::cloud_settings_from(config), live_meeting_id,
                                                           slice.start_seconds, view.chunk_index, std::move(slice.wav));
  if (!answer) {
    spdlog::warn("Live meeting chunk append deferred error={}", answer.error().message());
    co_return;
  }
  json transcript = answer_transcript(*answer);
  auto text = rt.state->with([&](RuntimeMutableState& s) -> std::optional<std::string> {
    if (!s.active_meeting_is(view.session_id)) return std::nullopt;
    s.live_pcm_cursor = slice.next_offset;
    if (s.live_chunk_index < UINT32_MAX) ++s.live_chunk_index;
    fill_missing_meeting_notes(transcript, s.active_meeting->live_notes);
    upsert_transcript_in_list(s.transcripts, transcript);
    s.active_live_transcript = std::move(transcript);
    return dump_compact(*s.active_live_transcript);
  });
  if (text) send_live_transcript(rt, std::move(*text), true);
}

// Step 10: silence is skipped; in "ultra" mode the transcript is fetched for new retrospective patches.
asio::awaitable<void> skip_silence(const DesktopRuntime& rt, const DesktopConfig& config, const ChunkView& view,
                                   const std::string& live_meeting_id, std::uint64_t next_offset) {
  rt.state->with([&](RuntimeMutableState& s) {
    if (s.active_meeting_is(view.session_id)) s.live_pcm_cursor = next_offset;
  });
  if (config.effective_meeting_mode() != "ultra") co_return;
  auto fetched = co_await rt.api->get_transcript(cloud::cloud_settings_from(config), live_meeting_id);
  if (!fetched) co_return;
  auto text = rt.state->with([&](RuntimeMutableState& s) -> std::optional<std::string> {
    if (!s.active_meeting_is(view.session_id)) return std::nullopt;
    const std::size_t present = s.active_live_transcript ? retrospective_patch_count(*s.active_live_transcript) : 0;
    if (retrospective_patch_count(*fetched) <= present) return std::nullopt;
    upsert_transcript_in_list(s.transcripts, *fetched);
    s.active_live_transcript = std::move(*fetched);
    return dump_compact(*s.active_live_transcript);
  });
  if (text) send_live_transcript(rt, std::move(*text), true);
}

}  // namespace

asio::awaitable<void> run_live_progressive_chunk_step(DesktopRuntime runtime, LiveChunkOptions options) {
  AsyncMutex::Guard lock = runtime.live_cloud_lock->try_lock();
  if (!lock.owns_lock()) co_return;
  const CaptureFlags& flags = runtime.audio->flags();
  if (!flags.meeting_recording.load() || flags.meeting_paused.load()) co_return;
  const DesktopConfig config = runtime.config->with([](const DesktopConfig& c) { return c; });
  if (!config.is_authenticated()) co_return;
  const auto view = read_view(runtime, options.now());
  if (!view || view->ws_carries_audio ||
      view->secs_since_progress < static_cast<std::uint64_t>(kLiveChunkStall.count()))
    co_return;

  std::optional<std::string> live_meeting_id = view->live_meeting_id;
  if (!live_meeting_id) {
    // A start in flight (the start task's, slow to answer) opens the meeting; a second one would split it.
    if (view->start_in_flight) co_return;
    live_meeting_id = co_await open_live_meeting(runtime, config, *view, options.now());
    if (!live_meeting_id) co_return;
  }
  auto read = [spool = runtime.spool, id = view->session_id, cursor = view->cursor] {
    return spool.read_stereo_wav_slice(id, cursor);
  };
  auto slice = co_await on_blocking_pool(runtime, read);
  if (!slice) co_return;
  const std::uint64_t taken = slice->next_offset > view->cursor ? slice->next_offset - view->cursor : 0;
  if (taken < kLiveChunkMinBytes) co_return;
  mark_progress(runtime, view->session_id, options.now());
  if (slice->has_speech) {
    co_await append_chunk(runtime, config, *view, *live_meeting_id, std::move(*slice));
  } else {
    co_await skip_silence(runtime, config, *view, *live_meeting_id, slice->next_offset);
  }
}

asio::awaitable<void> live_chunk_append_loop(DesktopRuntime runtime, LiveChunkOptions options, std::stop_token stop) {
  auto wake = runtime.activity_wake;
  auto audio = runtime.audio;
  ActiveLoop loop{
      .period = options.period,
      .active = [audio] { return audio->flags().meeting_recording.load(); },
      .tick = [runtime = std::move(runtime), options] { return run_live_progressive_chunk_step(runtime, options); },
      .idle_period = std::nullopt,  // nothing to do while nothing records
      .idle_tick = {},
  };
  co_await run_while_active(std::move(loop), std::move(wake), std::move(stop));
}

}  // namespace orvit
