#include "audio/capture_sinks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "audio/sample_convert.hpp"
#include "common/thread_name.hpp"

namespace orvit {

namespace {

std::uint64_t ms_between(std::uint64_t then_ms, std::uint64_t now_ms) {
  return now_ms > then_ms ? now_ms - then_ms : 0;
}

bool feeding_buses(const CaptureFlags& flags) { return flags.meeting_recording.load() && !flags.meeting_paused.load(); }

// The system-audio paths share this: time stamp, level, and the system bus while recording.
void system_block(CaptureShared& shared, std::span<const std::int16_t> block) {
  shared.flags.last_system_sample_ms.store(shared.now_ms());
  const float level = audio_engine::compute_rms_i16(block);
  std::lock_guard lock(shared.buffers_mutex);
  shared.buffers.system_level = level;
  if (feeding_buses(shared.flags)) {
    shared.buffers.system_bus.insert(shared.buffers.system_bus.end(), block.begin(), block.end());
  }
}

}  // namespace

void SharedCaptureBuffers::push_level_bar(float value) {
  level_bars[level_bar_cursor % kLevelBarCount] = std::clamp(value, kLevelBarFloor, 1.0f);
  ++level_bar_cursor;
}

void CaptureShared::note_capture_loss(std::string reason) {
  std::lock_guard lock(loss_mutex);
  capture_loss_error = std::move(reason);
}

void fill_timeline_hole(CaptureShared& shared, SharedCaptureBuffers& b, std::uint64_t now_ms,
                        std::uint64_t block_frames) {
  const std::uint64_t block_ms = block_frames * 1'000 / kCaptureRateHz;
  const std::uint64_t since = ms_between(b.timeline_ms, now_ms);
  if (b.timeline_ms == 0 || since <= block_ms) {
    return;
  }
  // A microphone that was not running when the recording began has no audio before its first block: that time is
  // all silence on the timeline, however short. Otherwise only a lost capture leaves a hole: one still lost, or a
  // microphone stream opened since the last block (the old one went away with its audio). A stream that stayed
  // open keeps what it could not hand over yet, so a late burst from it (a busy machine) is all there and is no hole.
  const bool starting = !b.mic_block_seen;
  if (!starting || b.mic_running_at_start) {
    const bool reopened = shared.mic_watch.opened_ms.load() > b.timeline_ms;
    if (since < kCaptureHoleMs + block_ms || (!starting && !reopened && !shared.flags.capture_stream_lost.load())) {
      return;
    }
  }
  const std::uint64_t hole_frames = (since - block_ms) * kCaptureRateHz / 1'000;
  if (b.system_bus.size() >= b.mic_bus.size() + hole_frames / 2) {
    // System audio went on through the hole: only the microphone's side of it is silence.
    b.mic_bus.resize(b.mic_bus.size() + hole_frames, 0);
    if (!starting) shared.spool_writer.note_silence_inside_audio(hole_frames);
    return;
  }
  // Nothing arrived on either side: what the buses hold goes first, then the hole as silence.
  shared.spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, true));
  shared.spool_writer.push_silence(hole_frames, !starting);
}

void microphone_sink(CaptureShared& shared, std::span<const std::int16_t> block) {
  const std::uint64_t now = shared.now_ms();
  shared.mic_watch.last_block_ms.store(now);
  const float level = audio_engine::compute_rms_i16(block);
  const CaptureFlags& flags = shared.flags;
  {
    std::lock_guard lock(shared.buffers_mutex);
    SharedCaptureBuffers& b = shared.buffers;
    b.mic_level = level;
    const bool recording = feeding_buses(flags);
    if (recording && level < kMicSilenceLevel) {
      if (b.mic_silent_since_ms == 0) {
        b.mic_silent_since_ms = now;
      }
    } else {
      b.mic_silent_since_ms = 0;
    }
    const float system = std::isnan(b.system_level) ? 0.0f : b.system_level;
    b.push_level_bar(std::max(level, system));
    if (flags.dictation_capturing.load()) {
      b.dictation_samples.insert(b.dictation_samples.end(), block.begin(), block.end());
    } else {
      b.pre_roll.push_samples(block);
    }
    if (recording) {
      fill_timeline_hole(shared, b, now, block.size());
      b.mic_block_seen = true;
    }
    if (flags.meeting_recording.load()) {
      b.timeline_ms = now;  // also while paused: a pause is no hole
    }
    if (recording) {
      b.mic_bus.insert(b.mic_bus.end(), block.begin(), block.end());
      if (b.mic_bus.size() >= kMicChunkSamples) {
        if (ms_between(flags.last_system_sample_ms.load(), now) >= kMicPathSystemStallMs &&
            b.system_bus.size() < b.mic_bus.size()) {
          b.system_bus.resize(b.mic_bus.size(), 0);
        }
        // Queued under the buffers mutex, so no later chunk can overtake it on the way to the file.
        shared.spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, false));
      }
    }
  }
}

void system_loopback_sink(CaptureShared& shared, std::span<const std::int16_t> block) { system_block(shared, block); }

void native_system_audio_callback(const std::int16_t* samples, std::size_t count, void* context) noexcept {
  if (samples == nullptr || count == 0 || context == nullptr) {
    return;
  }
  try {
    auto* ctx = static_cast<SckCallbackContext*>(context);
    system_block(*ctx->shared, std::span<const std::int16_t>(samples, count));
  } catch (...) {
    // A fault here must not unwind into the native capture thread.
    std::abort();
  }
}

CapturePump::CapturePump(std::shared_ptr<CaptureShared> shared)
    : shared_(std::move(shared)), thread_([this] {
        name_this_thread("orvit-pump");
        run();
      }) {}

CapturePump::~CapturePump() { stop(); }

void CapturePump::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void CapturePump::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (stop_requested_) {
        return;
      }
      wake_.wait_for(lock, shared_->timing.pump_interval, [this] { return stop_requested_; });
      if (stop_requested_) {
        return;
      }
    }
    tick(*shared_);
  }
}

void CapturePump::tick(CaptureShared& shared) {
  const CaptureFlags& flags = shared.flags;
  if (!feeding_buses(flags)) {
    return;
  }
  const std::uint64_t now = shared.now_ms();
  std::lock_guard lock(shared.buffers_mutex);
  SharedCaptureBuffers& b = shared.buffers;
  b.timeline_ms = now;  // the pump keeps the timeline: a microphone that comes back later finds no hole
  b.push_level_bar(std::isnan(b.system_level) ? 0.0f : b.system_level);
  if (ms_between(flags.last_system_sample_ms.load(), now) > kPumpSystemStallMs &&
      b.system_bus.size() < kPumpFillSamples) {
    b.system_bus.resize(kPumpFillSamples, 0);
  }
  if (!b.system_bus.empty()) {
    if (b.mic_bus.size() < b.system_bus.size()) {
      b.mic_bus.resize(b.system_bus.size(), 0);
    }
    shared.spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, true));
  }
}

}  // namespace orvit
