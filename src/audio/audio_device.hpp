#pragma once
// The audio device interface: what the capture engine needs of the machine's microphones. The real backend talks
// to the sound server (audio/pulse/pulse_backend.hpp); tests use the fake in tests/support/fake_audio/.
//
// Threads: every method may block (device queries go to the sound server) and is called only from the audio
// worker thread or a blocking task. Stream callbacks run on the backend's own thread; they must be short and
// must never call back into the backend or the stream.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvit::audio {

enum class DeviceSampleFormat { kF32, kI16, kI32, kU16, kI8, kI64, kU8, kU32, kU64, kF64 };

// "f32", "i16", ... as shown in "Unsupported audio hardware sample format: {}".
std::string_view short_name(DeviceSampleFormat format);
std::size_t bytes_per_sample(DeviceSampleFormat format);

struct InputDevice {
  std::string id;                   // the backend's stable key (for the sound server: the source name)
  std::optional<std::string> name;  // the name shown to users; none when it cannot be read
};

struct InputStreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate_hz = 16000;
  DeviceSampleFormat format = DeviceSampleFormat::kF32;
};

// An input stream that plays between start() and stop() or its destruction. After the destructor returns, neither
// callback runs any more.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status start() = 0;
  virtual Status stop() = 0;
  // Delivers, before it returns, what the device captured before the call and still holds (a busy machine reads
  // late); the stream goes on playing.
  virtual Status settle() = 0;
};

// What a delivered block holds: audio the device captured, or silence standing in for audio the sound server had to
// drop (its buffer for the stream overflowed while the program did not read), in the place where that audio was.
enum class BlockKind { kCaptured, kLost };

class AudioDeviceBackend {
 public:
  // Interleaved little-endian samples in the stream's configured format, whole frames, never empty.
  using BlockCallback = std::function<void(std::span<const std::byte>, BlockKind)>;
  // A started stream failed or its device went away; no further block follows. A stream whose build or start
  // fails never calls it: that failure is the call's result only.
  using ErrorCallback = std::function<void(const std::string& error)>;

  virtual ~AudioDeviceBackend() = default;

  // Microphones in the system's order. Never a sink monitor (what the machine plays is not a microphone).
  virtual Result<std::vector<InputDevice>> input_devices() = 0;
  // The system's default microphone; none when there is none or the system's default is a sink monitor.
  virtual Result<std::optional<InputDevice>> default_input_device() = 0;
  virtual Result<InputStreamConfig> default_input_config(const InputDevice& device) = 0;
  // Builds a stream that does not deliver until start().
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                  const InputStreamConfig& config,
                                                                  BlockCallback on_block, ErrorCallback on_error) = 0;

  // Calls `on_change` after a microphone appeared, went away or changed, on the backend's own thread, which the
  // handler must not block (it only hands the news on). Replaces an earlier handler; an empty one removes it. A
  // backend that hears of no such change never calls it.
  virtual void set_input_devices_changed_handler(std::function<void()> on_change) { (void)on_change; }

  // Whether the default output device is playing for some program (the question behind pausing media for a
  // dictation). False when it cannot be told. Blocking device query.
  virtual bool default_output_running() { return false; }
};

// Part of the name of the program's own system-audio tap device (lower case); never offered as a microphone.
inline constexpr std::string_view kTapDeviceMarker = "orvit system audio tap";

// The default microphone's name, trimmed; none when there is no default, its name cannot be read or is blank.
// Blocking device query.
std::optional<std::string> default_input_device_name(AudioDeviceBackend& backend);
// The microphone choices offered by the settings: names in the system's order, trimmed, without unreadable or
// blank names, the program's own tap device and repeats. Blocking device query.
std::vector<std::string> list_available_input_devices(AudioDeviceBackend& backend);

}  // namespace orvit::audio
