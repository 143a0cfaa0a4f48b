#pragma once
// The capture state that the engine, the audio worker thread, the device callbacks, the native system-audio
// callback and the capture pump share. One CaptureShared lives as long as its longest holder (shared_ptr).
//
// Locks: `buffers_mutex` guards `buffers`. The recording's file belongs to the spool-writer thread
// (`spool_writer`): every path that moves audio into the spool drains the buses and queues the chunk there under
// the buffers mutex, so chunks reach the file in the order they were drained, and no capture path ever waits on
// the disk. Lock order: the sound server's mainloop lock (held around stream callbacks), then the buffers mutex,
// then the spool writer's queue lock; `loss_mutex` is taken alone.
//
// Flags and the time stamp are atomics read without locks; no ordering between different flags is relied on.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_device.hpp"
#include "audio/pre_roll_ring.hpp"
#include "audio/spool_writer_thread.hpp"

namespace orvit {

inline constexpr std::uint32_t kCaptureRateHz = 16'000;
inline constexpr std::size_t kLevelBarCount = 24;
inline constexpr float kLevelBarFloor = 0.04f;
inline constexpr char kDefaultMicName[] = "System Default Microphone";
inline constexpr char kSystemAudioOnlyMicName[] = "No Microphone (System Audio Only)";

struct SharedCaptureBuffers {
  SpeculativePreRollRing pre_roll{kCaptureRateHz, 600};  // last 600 ms of microphone audio while not dictating
  std::vector<std::int16_t> dictation_samples;           // the dictation clip, 16 kHz mono
  std::vector<std::int16_t> mic_bus;                     // left channel of the recording meeting
  std::vector<std::int16_t> system_bus;                  // right channel of the recording meeting
  std::string active_mic_name = kDefaultMicName;
  std::array<float, kLevelBarCount> level_bars = filled_bars();
  std::uint64_t level_bar_cursor = 0;     // bars written so far; next slot is cursor mod 24
  std::uint64_t mic_silent_since_ms = 0;  // 0 while the recording microphone is not silent
  float mic_level = 0.0f;
  float system_level = 0.0f;
  // The capture clock of the recording's last microphone block (or pump tick); 0 before the first. A block that
  // comes kCaptureHoleMs or more after it (a stream that was lost and came back) finds a hole in the timeline,
  // which is filled with silence.
  std::uint64_t timeline_ms = 0;
  // Whether the recording's microphone has delivered a block yet: the time before its first one is the stream
  // starting up, which is silence on the timeline but no audio that was lost.
  bool mic_block_seen = false;
  // Whether the microphone was running when the recording began (the recording opens with its pre-roll): a stream
  // that was already open keeps its audio, so only a hole of kCaptureHoleMs or more before its first block is one.
  bool mic_running_at_start = false;
  // The capture clock of the recording's last system-audio block (or the start or resume); 0 while nothing records.
  std::uint64_t system_timeline_ms = 0;
  // Silence put on each side of the timeline since that side's last block (a stalled side padded to the other's
  // length, a hole filled): when the side comes back, its hole is only what this has not covered yet.
  std::uint64_t mic_padded_frames = 0;
  std::uint64_t system_padded_frames = 0;
  // The stream generation whose blocks each side takes (see StreamGenerations); 0 before any.
  std::uint64_t mic_generation = 0;
  std::uint64_t system_generation = 0;
  // A microphone stream that replaces the recording's one may not run ahead of the wall clock (see kFreshStreamMs):
  // the capture clock of its open (0: no bound) and the frames it has delivered since.
  std::uint64_t mic_fresh_from_ms = 0;
  std::uint64_t mic_fresh_frames = 0;
  // Silence for microphone audio the sound server dropped whose time the system side has not delivered yet: the
  // read pause that made the server drop it held the system side's audio back too, and that comes in after it. It
  // goes on the microphone's side beside that audio as it comes; the microphone's blocks that come meanwhile wait
  // behind it (`mic_held`), so that the two sides stay in step (see microphone_sink).
  std::uint64_t mic_lost_pending = 0;
  std::vector<std::int16_t> mic_held;
  std::uint64_t mic_last_block_ms = 0;  // the capture clock of the last block each side took, recording or not
  std::uint64_t system_last_block_ms = 0;

  static std::array<float, kLevelBarCount> filled_bars() {
    std::array<float, kLevelBarCount> bars{};
    bars.fill(kLevelBarFloor);
    return bars;
  }
  // Writes one meter bar (the value raised to the floor and capped at 1.0) and advances the cursor.
  void push_level_bar(float value);
};

struct CaptureFlags {
  std::atomic<bool> dictation_capturing{false};
  std::atomic<bool> meeting_recording{false};
  std::atomic<bool> meeting_paused{false};
  std::atomic<bool> system_audio_active{false};
  std::atomic<bool> system_audio_missing{false};
  std::atomic<bool> no_microphone{false};
  std::atomic<std::uint64_t> last_system_sample_ms{0};
  // The kept capture lost a stream (a playing stream failed or lost its device, or the recording microphone went
  // quiet, see MicWatch) and has not been replaced since: the worker clears it only when it opens a replacement or
  // closes the capture, so the route check retries the reopen on every tick while it holds.
  std::atomic<bool> capture_stream_lost{false};
};

// Every open of a capture gets a new generation, taken before its streams start; each stream tags its blocks with
// it. A side (microphone, system audio) takes the blocks of one generation at a time: a newer stream takes over once
// the older one is retired, reported its failure or has delivered nothing for kStreamHandoverMs, so the overlap of
// a reopen is recorded once, and a stream opened to replace a lost capture finds the hole the loss left.
inline constexpr std::uint64_t kStreamHandoverMs = 100;
// A newly opened stream may deliver a burst at once (a source that renders seconds ahead). For this long after its
// open, what it delivers beyond the wall-clock time since the open (and kFreshStreamLeewayMs) is dropped, oldest
// first, so that no burst lengthens the recording. After that a stream's delivery is taken as it comes: a late
// burst of a stream that stayed open is audio it held, and a device clock's slow drift is no surplus.
inline constexpr std::uint64_t kFreshStreamMs = 5'000;
inline constexpr std::uint64_t kFreshStreamLeewayMs = 50;
struct StreamGenerations {
  std::atomic<std::uint64_t> opened{0};  // the worker: the newest open's generation (taken before it starts)
  // The worker: the capture clock when the newest open took its generation, stored after `opened` (so a reader that
  // reads this and then finds `opened` unchanged has that open's time or an older one).
  std::atomic<std::uint64_t> opened_at_ms{0};
  std::atomic<std::uint64_t> loss_reopen{0};        // the worker: the newest open that replaces a lost capture
  std::atomic<std::uint64_t> loss_reopen_at_ms{0};  // the worker: the capture clock when that open began
  std::atomic<std::uint64_t> retired_below{0};      // the worker: streams of older generations are stopped
  std::atomic<std::uint64_t> dead_mic{0};           // the newest microphone generation whose stream failed
  std::atomic<std::uint64_t> dead_system{0};        // the newest loopback-device generation whose stream failed
  std::atomic<std::uint64_t> dead_any{0};           // the newest generation with a failed stream
};

// The microphone watchdog's time stamps on the capture clock. While a meeting records, a microphone that has
// delivered no block for kMicStallMs since its stream opened (or since its last block) counts as lost: a stream
// can stay open and deliver nothing (a stalled device or server), and no error would ever say so.
inline constexpr std::uint64_t kMicStallMs = 3'000;
inline constexpr std::uint64_t kCaptureHoleMs = 1'000;
struct MicWatch {
  std::atomic<std::uint64_t> opened_ms{0};          // the worker: when the kept microphone stream opened; 0: none
  std::atomic<std::uint64_t> last_block_ms{0};      // the microphone sink: its last block
  std::atomic<std::uint64_t> resumed_ms{0};         // the recording's last resume from a pause, or from a held-up watch
  std::atomic<std::uint64_t> reported_stall_ms{0};  // the start of the stall already reported as a loss
  // The capture watch: its last check while it watches; 0 while it sleeps. A check that comes more than
  // kWatchHeldUpMs late means the whole program could not run (it was stopped, the machine slept): the streams then
  // deliver what the sound server held meanwhile as soon as they run again, so that time is no stall. Until the
  // watch has looked again no stall is judged, and its next check starts the stall clock afresh.
  std::atomic<std::uint64_t> watched_ms{0};
};
inline constexpr std::uint64_t kWatchHeldUpMs = 1'000;

// Injectable time for tests: the capture clock (wall-clock ms, the time base of the stall and level rules) and
// the capture pump's period.
struct CaptureTiming {
  std::function<std::uint64_t()> now_ms;  // default: audio_engine::now_ms
  std::chrono::milliseconds pump_interval{250};
  std::chrono::milliseconds watch_interval{250};  // the capture watch's period while it has something to watch
  // How long a stop waits for the worker to settle the streams (the quit's watchdog allows 5 s in all).
  std::chrono::milliseconds settle_limit{2500};
  SpoolWriterTiming spool_writer;
};

struct CaptureShared {
  explicit CaptureShared(std::shared_ptr<audio::AudioDeviceBackend> backend_in, CaptureTiming timing_in);

  std::uint64_t now_ms() const { return timing.now_ms(); }

  const std::shared_ptr<audio::AudioDeviceBackend> backend;
  const CaptureTiming timing;
  CaptureFlags flags;
  MicWatch mic_watch;
  StreamGenerations generations;
  std::mutex buffers_mutex;
  SharedCaptureBuffers buffers;    // guarded by buffers_mutex
  SpoolWriterThread spool_writer;  // the recording's writer and its thread
  std::mutex loss_mutex;
  std::string capture_loss_error;  // guarded by loss_mutex: why the capture was last lost, for the status line

  // Notes why the capture was lost (any thread, including stream callbacks; takes loss_mutex).
  void note_capture_loss(std::string reason);

  // The capture watch (AudioCaptureEngine): it sleeps while nothing records and no capture is lost; whoever sets
  // `meeting_recording` or `capture_stream_lost` wakes it afterwards (any thread; takes watch_mutex alone).
  void wake_watch();
  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  bool watch_stop = false;                 // guarded by watch_mutex
  std::atomic<bool> retry_pending{false};  // a retry of the lost capture waits in the worker's queue
};

}  // namespace orvit
