#pragma once
// Where every block of captured audio goes: the microphone sink (pre-roll ring or dictation buffer, the
// microphone bus and from there the spool, the meters), the system-audio sinks (the system bus and its level),
// and the capture pump that writes the spool for captures without a microphone.
//
// Threads: the sinks run on the backend's stream thread or the native capture's thread; the pump on its own
// thread. Each takes the buffers mutex once per block and queues what goes to the spool before releasing it; the
// spool-writer thread does the disk work.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "audio/capture_state.hpp"

namespace orvit {

// Level below which a recording microphone counts as silent.
inline constexpr float kMicSilenceLevel = 0.0005f;
// Stall rules: a system source silent this long is padded with silence so the spool keeps growing.
inline constexpr std::uint64_t kMicPathSystemStallMs = 151;
inline constexpr std::uint64_t kPumpSystemStallMs = 200;
inline constexpr std::size_t kMicChunkSamples = 8'000;
inline constexpr std::size_t kPumpFillSamples = 4'000;
// System audio this far ahead of the microphone (2 s) means the microphone delivers nothing while system audio
// plays: the system side is then written with the microphone's side as silence.
inline constexpr std::size_t kMicLagDrainFrames = 32'000;

// One block of 16 kHz mono microphone samples (never empty) from a stream of capture generation `generation`
// (0: untagged, always taken; see StreamGenerations). A kLost block is silence in the place of audio the sound
// server dropped: it keeps the recording's time and counts as audio that could not be saved, less what the stall
// rules already put on the microphone's side for that time; it is no sound for the meters. While system audio plays,
// the part of it the system side has not delivered yet waits for that (see SharedCaptureBuffers::mic_lost_pending).
void microphone_sink(CaptureShared& shared, std::span<const std::int16_t> block, std::uint64_t generation = 0,
                     audio::BlockKind kind = audio::BlockKind::kCaptured);
// One block of system audio from a loopback input device.
void system_loopback_sink(CaptureShared& shared, std::span<const std::int16_t> block, std::uint64_t generation = 0);

// Called with the buffers mutex held, for a recording microphone block of `block_frames` arriving at `now_ms`
// (0 frames: the stop or a pause, for a capture still lost then): when the timeline has a hole before it, queues
// the hole as silence of its length on both channels (counted as audio gap; only the microphone's side when system
// audio went on), so the recording's length keeps following the time. The first block of a stream opened to replace
// a lost capture (`after_loss`) finds a hole in any gap of more than two blocks; otherwise a hole needs
// kCaptureHoleMs and a capture that is still lost: a late block of a stream that stayed open is no hole, the stream
// kept its audio. Before the first block of a microphone that was not running when the recording began, the whole
// time since the start is such a hole, however short, and not counted: nothing was lost. Silence already put on the
// microphone's side since its last block counts towards the hole. For a stream after a loss, `opened_at_ms` (when
// known) is the capture clock of its open: the hole after it is the device starting up, silence but not counted.
void fill_timeline_hole(CaptureShared& shared, SharedCaptureBuffers& b, std::uint64_t now_ms,
                        std::uint64_t block_frames, bool after_loss = false, std::uint64_t opened_at_ms = 0);

// Gives up waiting for the system side's audio of the time the microphone's stream lost (`mic_lost_pending`), with
// the buffers mutex held: the system side stalled, the microphone's stream was replaced, a pause or the stop. The
// silence and the blocks held behind it go on the microphone's side, the system side is padded to the same length,
// and both are queued for the spool. Nothing happens when nothing waits.
void release_lost_microphone_audio(CaptureShared& shared, SharedCaptureBuffers& b);

// The heap record whose address is the native system-audio callback's context.
struct SckCallbackContext {
  std::shared_ptr<CaptureShared> shared;
  std::uint64_t generation = 0;  // the capture generation of the native stream
};
// The C callback handed to orvit_sck_start_system_audio. Never lets an exception reach native code.
void native_system_audio_callback(const std::int16_t* samples, std::size_t count, void* context) noexcept;

// The capture pump thread of a capture that has system audio and no microphone. Stopping wakes it at once and
// waits for it to end; destruction stops it.
class CapturePump {
 public:
  explicit CapturePump(std::shared_ptr<CaptureShared> shared);
  ~CapturePump();
  CapturePump(const CapturePump&) = delete;
  CapturePump& operator=(const CapturePump&) = delete;
  void stop();

  // One tick of the pump (exposed for tests that drive it without waiting for the period).
  static void tick(CaptureShared& shared);

 private:
  void run();

  std::shared_ptr<CaptureShared> shared_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_requested_ = false;  // under mutex_
  std::thread thread_;
};

}  // namespace orvit
