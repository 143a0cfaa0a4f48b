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

std::uint64_t block_ms_of(std::uint64_t frames) { return frames * 1'000 / kCaptureRateHz; }

// Whether the system side still delivers, for the microphone's dropped audio that waits for it (buffers mutex held).
// A moment's quiet of a busy program is no stall here: both sides come through the same reading.
bool system_side_delivers(const SharedCaptureBuffers& b, std::uint64_t now_ms) {
  return b.system_last_block_ms != 0 && ms_between(b.system_last_block_ms, now_ms) < kCaptureHoleMs;
}

enum class Take { kDrop, kSame, kNewStream };

// The capture clock at which the stream of `generation` opened, or 0 when another open has begun since.
std::uint64_t open_time_of(const StreamGenerations& generations, std::uint64_t generation) {
  const std::uint64_t at = generations.opened_at_ms.load();
  return generations.opened.load() == generation ? at : 0;
}

// The part of a block of a freshly opened stream that stays within the wall clock (see kFreshStreamMs): its newest
// frames, up to the time since the stream's open plus the leeway, less what the stream already gave.
std::span<const std::int16_t> within_wall_clock(SharedCaptureBuffers& b, std::uint64_t now_ms,
                                                std::span<const std::int16_t> block) {
  if (b.mic_fresh_from_ms == 0) return block;
  const std::uint64_t elapsed = ms_between(b.mic_fresh_from_ms, now_ms);
  if (elapsed >= kFreshStreamMs) {
    b.mic_fresh_from_ms = 0;
    return block;
  }
  const std::uint64_t allowed = (elapsed + kFreshStreamLeewayMs) * kCaptureRateHz / 1'000;
  const std::uint64_t room = allowed > b.mic_fresh_frames ? allowed - b.mic_fresh_frames : 0;
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), room));
  b.mic_fresh_frames += keep;
  return block.last(keep);
}

// Whether a side takes a block of `generation` (buffers mutex held): blocks of the side's current stream, and of a
// newer one once the current one no longer delivers (retired, failed, or quiet for kStreamHandoverMs); an older
// stream's blocks are dropped. Generation 0 is an untagged block, always taken.
Take take_block(const CaptureShared& shared, std::uint64_t& current, std::uint64_t last_block_ms,
                std::uint64_t generation, std::uint64_t dead, std::uint64_t now) {
  if (generation == 0 || generation == current) return Take::kSame;
  if (generation < current) return Take::kDrop;
  const bool current_gone = current == 0 || current < shared.generations.retired_below.load() || current <= dead ||
                            ms_between(last_block_ms, now) >= kStreamHandoverMs;
  if (!current_gone) return Take::kDrop;
  current = generation;
  return Take::kNewStream;
}

// The first block of a new system-audio stream of a recording (buffers mutex held): the time since the side's last
// block beyond two blocks (the streams' hand-over) is a hole, silence on the system side. What the stall rules
// already padded counts towards it; padding beyond it (the side came back before the padding's time) is taken off
// again, so the system audio stays in step with the microphone.
void fill_system_hole(SharedCaptureBuffers& b, std::uint64_t now_ms, std::uint64_t block_frames) {
  const std::uint64_t block_ms = block_ms_of(block_frames);
  const std::uint64_t since = ms_between(b.system_timeline_ms, now_ms);
  if (b.system_timeline_ms == 0 || since <= 3 * block_ms) return;
  const std::uint64_t gap_frames = (since - block_ms) * kCaptureRateHz / 1'000;
  if (gap_frames >= b.system_padded_frames) {
    b.system_bus.resize(b.system_bus.size() + (gap_frames - b.system_padded_frames), 0);
  } else {
    const std::size_t excess = std::min<std::size_t>(b.system_padded_frames - gap_frames, b.system_bus.size());
    b.system_bus.resize(b.system_bus.size() - excess);
  }
}

// The system-audio paths share this: the hand-over between streams, time stamp, level, and the system bus while
// recording.
void system_block(CaptureShared& shared, std::span<const std::int16_t> block, std::uint64_t generation) {
  const std::uint64_t now = shared.now_ms();
  const float level = audio_engine::compute_rms_i16(block);
  std::lock_guard lock(shared.buffers_mutex);
  SharedCaptureBuffers& b = shared.buffers;
  const Take take = take_block(shared, b.system_generation, b.system_last_block_ms, generation,
                               shared.generations.dead_system.load(), now);
  if (take == Take::kDrop) return;
  b.system_last_block_ms = now;
  shared.flags.last_system_sample_ms.store(now);
  b.system_level = level;
  if (feeding_buses(shared.flags)) {
    if (take == Take::kNewStream) fill_system_hole(b, now, block.size());
    b.system_timeline_ms = now;
    b.system_padded_frames = 0;
    b.system_bus.insert(b.system_bus.end(), block.begin(), block.end());
    if (b.mic_lost_pending > 0) {
      // Audio of the time the microphone's stream lost: its silence goes beside it, and once the system side has
      // caught up, the microphone's blocks that waited behind it follow.
      const std::size_t behind = b.system_bus.size() > b.mic_bus.size() ? b.system_bus.size() - b.mic_bus.size() : 0;
      const auto beside = static_cast<std::size_t>(std::min<std::uint64_t>(b.mic_lost_pending, behind));
      b.mic_bus.resize(b.mic_bus.size() + beside, 0);
      b.mic_lost_pending -= beside;
      if (b.mic_lost_pending == 0) {
        b.mic_bus.insert(b.mic_bus.end(), b.mic_held.begin(), b.mic_held.end());
        b.mic_held.clear();
      }
      if (b.mic_bus.size() >= kMicChunkSamples) {
        shared.spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, false));
      }
    }
    if (b.system_bus.size() > b.mic_bus.size() + kMicLagDrainFrames) {
      // The microphone delivers nothing while system audio plays (it stalled or was lost): as the pump does, the
      // system side is written as it comes with the microphone's side as silence, so the other side's audio is kept,
      // no chunk grows past the backlog and the system buffer stays bounded. The silence is audio the microphone
      // lost (unless it has not started yet); its hole, when it comes back, is only what this has not covered.
      const std::size_t padding = b.system_bus.size() - b.mic_bus.size();
      b.mic_bus.resize(b.system_bus.size(), 0);
      b.mic_padded_frames += padding;
      if (b.mic_block_seen) shared.spool_writer.note_silence_inside_audio(padding);
      shared.spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, true));
    }
  }
}

}  // namespace

void SharedCaptureBuffers::push_level_bar(float value) {
  level_bars[level_bar_cursor % kLevelBarCount] = std::clamp(value, kLevelBarFloor, 1.0f);
  ++level_bar_cursor;
}

void release_lost_microphone_audio(CaptureShared& shared, SharedCaptureBuffers& b) {
  if (b.mic_lost_pending == 0 && b.mic_held.empty()) return;
  b.mic_bus.resize(b.mic_bus.size() + b.mic_lost_pending, 0);
  b.mic_lost_pending = 0;
  b.mic_bus.insert(b.mic_bus.end(), b.mic_held.begin(), b.mic_held.end());
  b.mic_held.clear();
  if (b.system_bus.size() < b.mic_bus.size()) {
    b.system_padded_frames += b.mic_bus.size() - b.system_bus.size();
    b.system_bus.resize(b.mic_bus.size(), 0);
  }
  shared.spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, true));
}

void CaptureShared::note_capture_loss(std::string reason) {
  std::lock_guard lock(loss_mutex);
  capture_loss_error = std::move(reason);
}

void CaptureShared::wake_watch() {
  { std::lock_guard lock(watch_mutex); }
  watch_wake.notify_all();
}

void fill_timeline_hole(CaptureShared& shared, SharedCaptureBuffers& b, std::uint64_t now_ms,
                        std::uint64_t block_frames, bool after_loss, std::uint64_t opened_at_ms) {
  const std::uint64_t block_ms = block_ms_of(block_frames);
  const std::uint64_t since = ms_between(b.timeline_ms, now_ms);
  if (b.timeline_ms == 0 || since <= block_ms) {
    return;
  }
  // A microphone that was not running when the recording began has no audio before its first block: that time is
  // all silence on the timeline, however short. A stream opened to replace a lost capture has nothing before its
  // first block either: a gap of more than two blocks is a hole. Otherwise only a capture still lost leaves a hole of
  // kCaptureHoleMs or more: a stream that stayed open keeps what it could not hand over yet, so a late burst from it
  // (a busy machine) is all there and is no hole.
  const bool starting = !b.mic_block_seen;
  if (!starting || b.mic_running_at_start) {
    if (after_loss) {
      if (since - block_ms <= 2 * block_ms) return;
    } else if (since < kCaptureHoleMs + block_ms || (!starting && !shared.flags.capture_stream_lost.load())) {
      return;
    }
  }
  const std::uint64_t hole_end_ms = now_ms - block_ms;
  std::uint64_t hole_frames = (since - block_ms) * kCaptureRateHz / 1'000;
  // After a loss, the time from the reopen's open to the first block is the device starting up: silence, but no
  // audio lost, as for a microphone opened when the recording began. What was lost is the time before the open.
  std::uint64_t startup_frames = 0;
  if (after_loss && opened_at_ms > b.timeline_ms && hole_end_ms > opened_at_ms) {
    startup_frames = std::min(hole_frames, (hole_end_ms - opened_at_ms) * kCaptureRateHz / 1'000);
  }
  // Silence already on the microphone's side covers the hole's start, so it comes off the lost time first.
  const std::uint64_t padded = std::min(hole_frames, b.mic_padded_frames);
  const std::uint64_t lost_before_open = hole_frames - startup_frames;
  const std::uint64_t lost_frames = lost_before_open > padded ? lost_before_open - padded : 0;
  hole_frames -= padded;
  if (hole_frames == 0) return;
  const std::uint64_t counted_frames = starting ? 0 : lost_frames;
  const bool system_stalled = ms_between(shared.flags.last_system_sample_ms.load(), now_ms) >= kMicPathSystemStallMs;
  if (system_stalled && b.system_bus.size() <= b.mic_bus.size()) {
    // Nothing arrived on either side: what the buses hold goes first (the system side padded to the microphone's
    // length), then the hole as silence on both channels.
    b.system_padded_frames += b.mic_bus.size() - b.system_bus.size() + hole_frames;
    shared.spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, true));
    if (counted_frames > 0) shared.spool_writer.push_silence(counted_frames, true);
    if (hole_frames > counted_frames) shared.spool_writer.push_silence(hole_frames - counted_frames, false);
    return;
  }
  // System audio went on through the hole (or its new stream already stands in its place): only the microphone's
  // side of it is silence.
  b.mic_bus.resize(b.mic_bus.size() + hole_frames, 0);
  if (counted_frames > 0) shared.spool_writer.note_silence_inside_audio(counted_frames);
}

void microphone_sink(CaptureShared& shared, std::span<const std::int16_t> block, std::uint64_t generation,
                     audio::BlockKind kind) {
  const std::uint64_t now = shared.now_ms();
  const bool lost = kind == audio::BlockKind::kLost;
  const float level = lost ? 0.0f : audio_engine::compute_rms_i16(block);
  const CaptureFlags& flags = shared.flags;
  {
    std::lock_guard lock(shared.buffers_mutex);
    SharedCaptureBuffers& b = shared.buffers;
    const std::uint64_t previous_generation = b.mic_generation;
    const Take take =
        take_block(shared, b.mic_generation, b.mic_last_block_ms, generation, shared.generations.dead_mic.load(), now);
    if (take == Take::kDrop) {
      return;  // an older stream's copy of what the newer one delivers
    }
    b.mic_last_block_ms = now;
    shared.mic_watch.last_block_ms.store(now);
    const bool recording = feeding_buses(flags);
    if (!lost) {  // the meters show what the microphone hears
      b.mic_level = level;
      if (recording && level < kMicSilenceLevel) {
        if (b.mic_silent_since_ms == 0) {
          b.mic_silent_since_ms = now;
        }
      } else {
        b.mic_silent_since_ms = 0;
      }
      const float system = std::isnan(b.system_level) ? 0.0f : b.system_level;
      b.push_level_bar(std::max(level, system));
    }
    if (flags.dictation_capturing.load()) {
      b.dictation_samples.insert(b.dictation_samples.end(), block.begin(), block.end());
    } else {
      b.pre_roll.push_samples(block);
    }
    std::span<const std::int16_t> kept = block;
    if (recording) {
      // A new stream's hole comes after what still waits for the system side.
      if (take == Take::kNewStream) release_lost_microphone_audio(shared, b);
      if (take == Take::kNewStream && b.mic_block_seen) {
        // The first block of a stream that replaces the recording's microphone: from its open on it may not deliver
        // ahead of the wall clock for a while (when a newer open has begun meanwhile, from this block's start on).
        const std::uint64_t opened_at = open_time_of(shared.generations, generation);
        b.mic_fresh_from_ms = opened_at != 0 ? opened_at : now - std::min(now, block_ms_of(block.size()));
        b.mic_fresh_frames = 0;
      }
      kept = within_wall_clock(b, now, block);
      if (lost) {
        // The stall rules may have put silence on the microphone's side for this time already (the system side's
        // backlog ran on after the microphone's had ended): that part is there and counted, only the rest goes in.
        const auto covered = static_cast<std::size_t>(std::min<std::uint64_t>(kept.size(), b.mic_padded_frames));
        b.mic_padded_frames -= covered;
        kept = kept.subspan(covered);
        if (!kept.empty()) shared.spool_writer.note_silence_inside_audio(kept.size());
        if (system_side_delivers(b, now)) {
          // What the system side already holds beyond the microphone's goes in now, the rest waits for the system
          // side's audio of that time.
          const std::size_t ahead =
              b.mic_held.empty() && b.system_bus.size() > b.mic_bus.size() ? b.system_bus.size() - b.mic_bus.size() : 0;
          const std::size_t now_in = std::min(kept.size(), ahead);
          b.mic_lost_pending += kept.size() - now_in;
          kept = kept.first(now_in);
        }
      }
    }
    if (recording && !kept.empty()) {
      // The first stream to deliver since a loss finds its hole: the reopen's own, or a newer one that replaced it
      // before it delivered (a route change right after the reopen).
      const std::uint64_t loss_reopen = shared.generations.loss_reopen.load();
      const bool after_loss = take == Take::kNewStream && loss_reopen != 0 && generation >= loss_reopen &&
                              previous_generation < loss_reopen;
      fill_timeline_hole(shared, b, now, kept.size(), after_loss,
                         after_loss ? shared.generations.loss_reopen_at_ms.load() : 0);
      b.mic_block_seen = true;
      b.mic_padded_frames = 0;
    }
    if (flags.meeting_recording.load()) {
      b.timeline_ms = now;  // also while paused: a pause is no hole
    }
    if (recording && !kept.empty()) {
      if (!lost && b.mic_lost_pending > 0) {
        // This comes after the dropped audio whose system side has not come in yet: it waits behind it, unless the
        // system side went quiet or the wait grows too long.
        b.mic_held.insert(b.mic_held.end(), kept.begin(), kept.end());
        if (!system_side_delivers(b, now) || b.mic_held.size() > kMicLagDrainFrames) {
          release_lost_microphone_audio(shared, b);
        }
        return;
      }
      b.mic_bus.insert(b.mic_bus.end(), kept.begin(), kept.end());
      if (b.mic_bus.size() >= kMicChunkSamples) {
        if (ms_between(flags.last_system_sample_ms.load(), now) >= kMicPathSystemStallMs &&
            b.system_bus.size() < b.mic_bus.size()) {
          b.system_padded_frames += b.mic_bus.size() - b.system_bus.size();
          b.system_bus.resize(b.mic_bus.size(), 0);
        }
        // Queued under the buffers mutex, so no later chunk can overtake it on the way to the file.
        shared.spool_writer.push_audio(audio_engine::drain_aligned_dual_bus_chunk(b.mic_bus, b.system_bus, false));
      }
    }
  }
}

void system_loopback_sink(CaptureShared& shared, std::span<const std::int16_t> block, std::uint64_t generation) {
  system_block(shared, block, generation);
}

void native_system_audio_callback(const std::int16_t* samples, std::size_t count, void* context) noexcept {
  if (samples == nullptr || count == 0 || context == nullptr) {
    return;
  }
  try {
    auto* ctx = static_cast<SckCallbackContext*>(context);
    system_block(*ctx->shared, std::span<const std::int16_t>(samples, count), ctx->generation);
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
  b.mic_padded_frames = 0;
  b.push_level_bar(std::isnan(b.system_level) ? 0.0f : b.system_level);
  if (ms_between(flags.last_system_sample_ms.load(), now) > kPumpSystemStallMs &&
      b.system_bus.size() < kPumpFillSamples) {
    b.system_padded_frames += kPumpFillSamples - b.system_bus.size();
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
