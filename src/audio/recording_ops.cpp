// The recording operations of AudioCaptureEngine: meeting start, stop and cancel; dictation start, stop and
// cancel; the route-change refresh; and changes to the recording meeting's metadata.

#include <spdlog/spdlog.h>

#include "audio/capture_engine.hpp"
#include "audio/sample_convert.hpp"
#include "audio/wav.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace orvit {

namespace {

constexpr std::size_t kMinDictationSamples = 2'400;  // 150 ms

Error already_recording() { return Error("A meeting is already being recorded", ErrorKind::kOther); }

bool session_active(CaptureShared& shared) {
  std::lock_guard lock(shared.session_mutex);
  return shared.active_session.has_value();
}

std::optional<SpoolWriter> take_session(CaptureShared& shared) {
  std::lock_guard lock(shared.session_mutex);
  std::optional<SpoolWriter> writer = std::move(shared.active_session);
  shared.active_session.reset();
  return writer;
}

}  // namespace

Result<SpoolSessionMeta> AudioCaptureEngine::start_meeting_recording(const CrashSafeAudioSpool& spool,
                                                                     std::string title, std::string provider_name,
                                                                     bool want_system_audio,
                                                                     std::optional<std::string> preferred_device) {
  if (session_active(*shared_)) {
    return fail(already_recording());
  }
  auto begun = spool.begin_session(std::move(title), std::move(provider_name), kCaptureRateHz, 2);
  if (!begun) {
    return fail(begun.error());
  }
  {
    std::lock_guard lock(shared_->session_mutex);
    if (shared_->active_session) {
      // Another start got here first: its recording and its buses stay, this session's files go.
      std::move(begun->writer).discard();
      return fail(already_recording());
    }
    shared_->active_session.emplace(std::move(begun->writer));
  }
  CaptureFlags& flags = shared_->flags;
  {
    // The buses are fed only once `meeting_recording` is set below, so the session may be stored first.
    std::lock_guard lock(shared_->buffers_mutex);
    SharedCaptureBuffers& b = shared_->buffers;
    const std::vector<std::int16_t> pre_roll = b.pre_roll.snapshot_copy();
    b.mic_bus.clear();
    b.system_bus.clear();
    b.mic_bus.insert(b.mic_bus.end(), pre_roll.begin(), pre_roll.end());
    b.system_bus.resize(pre_roll.size(), 0);
  }
  flags.meeting_paused.store(false);
  flags.meeting_recording.store(true);
  auto streams =
      ensure_streams_started_with_device(want_system_audio, std::move(preferred_device), false, StreamUser::kMeeting);
  if (!streams) {
    flags.meeting_recording.store(false);
    if (std::optional<SpoolWriter> writer = take_session(*shared_)) {
      std::move(*writer).discard();  // the files go while the session is still live, so no listing sees them
    }
    return fail(streams.error());
  }
  return std::move(begun->meta);
}

std::optional<Result<SpoolSessionMeta>> AudioCaptureEngine::stop_meeting_recording() {
  CaptureFlags& flags = shared_->flags;
  flags.meeting_recording.store(false);
  flags.meeting_paused.store(false);
  std::vector<std::int16_t> final_chunk;
  {
    std::lock_guard lock(shared_->buffers_mutex);
    SharedCaptureBuffers& b = shared_->buffers;
    (void)b.pre_roll.drain_snapshot();
    final_chunk = audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, true);
  }
  std::optional<SpoolWriter> writer = take_session(*shared_);
  request_stream_release(StreamUser::kMeeting);  // the worker keeps them while a dictation still needs them
  if (!writer) {
    return std::nullopt;
  }
  if (!final_chunk.empty()) {
    (void)writer->append_pcm16(final_chunk);
  }
  return std::move(*writer).finalize();
}

void AudioCaptureEngine::cancel_and_discard_meeting([[maybe_unused]] const CrashSafeAudioSpool& spool) {
  CaptureFlags& flags = shared_->flags;
  flags.meeting_recording.store(false);
  flags.meeting_paused.store(false);
  {
    std::lock_guard lock(shared_->buffers_mutex);
    shared_->buffers.mic_bus.clear();
    shared_->buffers.system_bus.clear();
  }
  std::optional<SpoolWriter> writer = take_session(*shared_);
  request_stream_release(StreamUser::kMeeting);
  if (writer) {
    std::move(*writer).discard();  // the files go while the session is still live, so no listing sees them
  }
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

void AudioCaptureEngine::update_active_meeting_meta(const CrashSafeAudioSpool& spool,
                                                    const ActiveMeetingMetaChange& change) {
  std::lock_guard lock(shared_->session_mutex);
  if (!shared_->active_session) {
    return;
  }
  SpoolSessionMeta& meta = shared_->active_session->meta();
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
  meta.updated_at = timefmt::rfc3339_utc_now();
  (void)spool.write_meta(meta);
}

}  // namespace orvit
