// The recording operations of AudioCaptureEngine: meeting start, stop and cancel; dictation start, stop and
// cancel; the route-change refresh; and changes to the recording meeting's metadata.

#include <spdlog/spdlog.h>

#include "audio/capture_engine.hpp"
#include "audio/capture_sinks.hpp"
#include "audio/sample_convert.hpp"
#include "audio/wav.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace orvit {

namespace {

constexpr std::size_t kMinDictationSamples = 2'400;  // 150 ms

Error already_recording() { return Error("A meeting is already being recorded", ErrorKind::kOther); }

// Ends the recording session, if any, deleting its files while it is still live (so no listing sees them).
void discard_session(CaptureShared& shared) {
  (void)shared.spool_writer.finish([](FinishedSpoolSession& session) {
    std::move(session.writer).discard();
    return true;
  });
}

}  // namespace

std::string recording_not_saved_yet(std::string_view error) {
  return "Recording is not saved yet: " + std::string(error);
}

Result<SpoolSessionMeta> AudioCaptureEngine::start_meeting_recording(const CrashSafeAudioSpool& spool,
                                                                     std::string title, std::string provider_name,
                                                                     bool want_system_audio,
                                                                     std::optional<std::string> preferred_device) {
  if (shared_->spool_writer.active_session_id()) {
    return fail(already_recording());
  }
  if (std::optional<std::string> unsaved = shared_->spool_writer.unsaved_error()) {
    // The last recording still waits for the disk; a new one would only add to what it cannot write.
    return fail(Error(recording_not_saved_yet(*unsaved), ErrorKind::kIo));
  }
  auto begun = spool.begin_session(std::move(title), std::move(provider_name), kCaptureRateHz, 2);
  if (!begun) {
    return fail(begun.error());
  }
  if (std::optional<SpoolWriter> refused = shared_->spool_writer.begin(std::move(begun->writer))) {
    std::move(*refused).discard();
    // Another start got here first: its recording and its buses stay, this session's files go.
    return fail(already_recording());
  }
  CaptureFlags& flags = shared_->flags;
  {
    // The buses are fed only once `meeting_recording` is set below, so the session may be stored first.
    std::lock_guard lock(shared_->buffers_mutex);
    SharedCaptureBuffers& b = shared_->buffers;
    const std::vector<std::int16_t> pre_roll = b.pre_roll.snapshot_copy();
    b.mic_bus.clear();
    b.system_bus.clear();
    b.mic_lost_pending = 0;
    b.mic_held.clear();
    b.mic_bus.insert(b.mic_bus.end(), pre_roll.begin(), pre_roll.end());
    b.system_bus.resize(pre_roll.size(), 0);
    b.timeline_ms = shared_->now_ms();
    b.mic_block_seen = false;
    b.mic_fresh_from_ms = 0;
    b.mic_running_at_start = !pre_roll.empty();
  }
  flags.meeting_paused.store(false);
  flags.meeting_recording.store(true);
  shared_->wake_watch();
  auto streams =
      ensure_streams_started_with_device(want_system_audio, std::move(preferred_device), false, StreamUser::kMeeting);
  if (!streams) {
    flags.meeting_recording.store(false);
    discard_session(*shared_);
    return fail(streams.error());
  }
  return std::move(begun->meta);
}

void AudioCaptureEngine::end_capture_for_stop() {
  CaptureFlags& flags = shared_->flags;
  if (flags.meeting_recording.load() && !flags.meeting_paused.load()) {
    // The recording ends at the stop: what the sound server still holds from before it (a busy machine lets it
    // pile up) reaches the buses first.
    settle_streams_for_stop();
  }
  const bool was_feeding = flags.meeting_recording.load() && !flags.meeting_paused.load();
  if (was_feeding) {
    check_mic_stall();  // a hung sound server no check has noticed yet: its time is a hole up to the stop
  }
  flags.meeting_recording.store(false);
  flags.meeting_paused.store(false);
  {
    std::lock_guard lock(shared_->buffers_mutex);
    SharedCaptureBuffers& b = shared_->buffers;
    (void)b.pre_roll.drain_snapshot();
    if (was_feeding) {
      release_lost_microphone_audio(*shared_, b);
      fill_timeline_hole(*shared_, b, shared_->now_ms(), 0);  // a capture still lost at the stop
    }
    // Queued behind every chunk the sinks drained before, under the same mutex: nothing is lost or reordered.
    shared_->spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, true));
    b.timeline_ms = 0;
  }
  request_stream_release(StreamUser::kMeeting);  // the worker keeps them while a dictation still needs them
}

std::optional<ClosedSpoolSession> AudioCaptureEngine::stop_meeting_recording_keeping_backlog(
    const std::function<void(SpoolSessionMeta&)>& last_change) {
  end_capture_for_stop();
  return shared_->spool_writer.close(last_change);
}

std::optional<Result<SpoolSessionMeta>> AudioCaptureEngine::stop_meeting_recording() {
  end_capture_for_stop();
  return shared_->spool_writer.finish([](FinishedSpoolSession& session) {
    session.writer.meta().audio_gap_ms = session.gap_ms;
    return std::move(session.writer).finalize();
  });
}

void AudioCaptureEngine::cancel_and_discard_meeting([[maybe_unused]] const CrashSafeAudioSpool& spool) {
  CaptureFlags& flags = shared_->flags;
  flags.meeting_recording.store(false);
  flags.meeting_paused.store(false);
  {
    std::lock_guard lock(shared_->buffers_mutex);
    shared_->buffers.mic_bus.clear();
    shared_->buffers.system_bus.clear();
    shared_->buffers.timeline_ms = 0;
  }
  request_stream_release(StreamUser::kMeeting);
  discard_session(*shared_);
}

Status AudioCaptureEngine::start_dictation_capture(std::optional<std::string> preferred_device) {
  auto streams = ensure_streams_started_with_device(false, std::move(preferred_device), false, StreamUser::kDictation);
  if (!streams) {
    return fail(streams.error());
  }
  {
    std::lock_guard lock(shared_->buffers_mutex);
    SharedCaptureBuffers& b = shared_->buffers;
    std::vector<std::int16_t> pre_roll = b.pre_roll.drain_snapshot();
    b.dictation_samples.clear();
    b.dictation_samples.insert(b.dictation_samples.end(), pre_roll.begin(), pre_roll.end());
  }
  shared_->flags.dictation_capturing.store(true);
  return {};
}

std::optional<std::string> AudioCaptureEngine::stop_dictation_and_encode_wav() {
  shared_->flags.dictation_capturing.store(false);
  std::vector<std::int16_t> samples;
  {
    std::lock_guard lock(shared_->buffers_mutex);
    (void)shared_->buffers.pre_roll.drain_snapshot();
    samples.swap(shared_->buffers.dictation_samples);
  }
  request_stream_release(StreamUser::kDictation);  // the worker keeps them while a meeting still needs them
  if (samples.size() < kMinDictationSamples) {
    return std::nullopt;
  }
  return audio_engine::encode_pcm16_wav(samples, kCaptureRateHz, 1);
}

void AudioCaptureEngine::cancel_dictation() {
  shared_->flags.dictation_capturing.store(false);
  {
    std::lock_guard lock(shared_->buffers_mutex);
    shared_->buffers.dictation_samples.clear();
    (void)shared_->buffers.pre_roll.drain_snapshot();
  }
  request_stream_release(StreamUser::kDictation);
}

ActiveMeetingMetaChange ActiveMeetingMetaChange::transcript_update(const std::optional<std::string>& title,
                                                                   const std::optional<std::string>& meeting_notes) {
  ActiveMeetingMetaChange change;
  if (title) {
    const std::string_view trimmed = text::trim(*title);
    if (!trimmed.empty()) {
      change.title = std::string(trimmed);
    }
  }
  change.live_notes = meeting_notes;
  return change;
}

bool AudioCaptureEngine::update_active_meeting_meta(std::string_view session_id,
                                                    const ActiveMeetingMetaChange& change) {
  return shared_->spool_writer.update_meta(session_id, [&change](SpoolSessionMeta& meta) {
    if (change.remote_transcript_id) {
      meta.remote_transcript_id = *change.remote_transcript_id;
    }
    if (change.staged_upload_id) {
      meta.staged_upload_id = *change.staged_upload_id;
    }
    if (change.staged_byte_cursor) {
      meta.staged_byte_cursor = *change.staged_byte_cursor;
    }
    if (change.staged_chunk_index) {
      meta.staged_chunk_index = *change.staged_chunk_index;
    }
    if (change.title) {
      meta.title = *change.title;
    }
    if (change.live_notes) {
      meta.live_notes = *change.live_notes;
    }
  });
}

}  // namespace orvit
