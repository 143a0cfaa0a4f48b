#pragma once
// The audio worker thread: the only thread that opens and releases hardware streams. Callers send it an
// AudioWorkerCmd and, for EnsureStreams, RefreshStreams and SettleStreams, block on the command's one-slot reply.
//
// The worker alone decides when streams close or reopen: commands say who needs the streams (a meeting, a
// dictation), and the worker keeps them while either still does. A caller never decides from the recording
// flags, which another thread may change between the read and the command's arrival.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_device.hpp"
#include "audio/capture_sinks.hpp"
#include "audio/capture_state.hpp"
#include "common/error.hpp"

namespace orvit {

// Who needs the streams open.
enum class StreamUser { kMeeting, kDictation };

struct AudioWorkerCmd {
  struct EnsureStreams {
    std::promise<Result<bool>> reply;  // success: whether system audio is captured
    std::optional<std::string> preferred_device;
    bool want_system_audio = false;
    bool force_reopen = false;
    // The user that needs the streams from a successful answer on, until its release. None: an open on behalf
    // of no activity (the microphone test); those streams close with the next release that finds no user.
    std::optional<StreamUser> user;
  };
  // `user` no longer needs the streams (none: a plain release). They close only when no user needs them.
  struct ReleaseStreams {
    std::optional<StreamUser> user;
  };
  // The audio route changed: while a user needs streams, reopen them on the current devices (system audio only
  // if wanted and a meeting needs them); with no user, touch no stream and only refresh the microphone name.
  struct RefreshStreams {
    std::promise<Result<bool>> reply;  // as EnsureStreams; success without a reopen when no user needs streams
    std::optional<std::string> preferred_device;
    bool want_system_audio = false;
  };
  // A meeting ends: the device streams hand over what the sound server still held from before the stop, so that it
  // reaches the buses before the answer. The streams go on playing until the release that follows.
  struct SettleStreams {
    std::promise<Result<bool>> reply;  // always success (false: no stream was open)
  };
  // The capture watch: the kept capture is lost; while a user needs streams, reopen them as the last open or
  // refresh asked. Nothing when the loss was mended meanwhile. No reply.
  struct RetryLostCapture {};
  std::variant<EnsureStreams, ReleaseStreams, RefreshStreams, SettleStreams, RetryLostCapture> value;
};

// The command channel: many senders, one receiver (the worker). close() is called when the engine goes away;
// the worker then ends after the commands already queued.
class AudioWorkerChannel {
 public:
  bool send(AudioWorkerCmd cmd);            // false once closed
  std::optional<AudioWorkerCmd> receive();  // blocks; none once closed and drained
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<AudioWorkerCmd> queue_;
  bool closed_ = false;
};

// The native system-audio capture with its callback context. Destruction stops the native capture and frees
// the context only after the stop has returned (no callback can run with it any more).
class SckSystemAudioStream {
 public:
  SckSystemAudioStream(void* handle, std::unique_ptr<SckCallbackContext> context)
      : handle_(handle), context_(std::move(context)) {}
  ~SckSystemAudioStream();
  SckSystemAudioStream(const SckSystemAudioStream&) = delete;
  SckSystemAudioStream& operator=(const SckSystemAudioStream&) = delete;

 private:
  void* handle_;
  std::unique_ptr<SckCallbackContext> context_;
};

// The open capture, owned by the worker thread.
struct ActiveHardwareCapture {
  // Set when the capture is stopped or replaced: a late error of one of its streams then notes no loss.
  std::shared_ptr<std::atomic<bool>> retired = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation = 0;  // the capture generation its streams tag their blocks with
  std::unique_ptr<SckSystemAudioStream> system_stream;
  std::vector<std::unique_ptr<audio::InputStream>> device_streams;
  std::unique_ptr<CapturePump> pump_stop;  // the pump of a capture without microphone; destroying it stops it
  bool has_microphone = false;
  bool has_system_audio = false;

  ActiveHardwareCapture() = default;
  ActiveHardwareCapture(ActiveHardwareCapture&&) = default;
  ActiveHardwareCapture& operator=(ActiveHardwareCapture&& other) noexcept;
  ~ActiveHardwareCapture() { stop_all(); }

  bool is_open() const { return system_stream != nullptr || !device_streams.empty(); }
  // Retires the capture, then stops the pump, the device streams and the native capture; the record stays usable
  // and not open.
  void stop_all();
};

// Opens the streams of one capture of `generation` (worker thread only). See the microphone candidate rules in the
// .cpp.
Result<ActiveHardwareCapture> open_hardware_streams(const std::shared_ptr<CaptureShared>& shared,
                                                    std::uint64_t generation, bool want_system_audio,
                                                    const std::optional<std::string>& preferred_device);

// The worker's loop; returns when the channel is closed and drained, after dropping the kept capture.
void run_audio_worker(std::shared_ptr<CaptureShared> shared, std::shared_ptr<AudioWorkerChannel> channel);

// True for a preferred device that names a particular device: not blank and not "default" in any letter case.
bool names_particular_device(const std::optional<std::string>& preferred_device);

}  // namespace orvit
