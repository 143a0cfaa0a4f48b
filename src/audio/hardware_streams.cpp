// Opening the streams of one capture on the audio worker thread: the microphone candidates in order, the native
// system-audio capture or a loopback input device, and the pump for captures without a microphone.

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <exception>
#include <string_view>

#include "audio/audio_worker.hpp"
#include "audio/sample_convert.hpp"
#include "common/text.hpp"
#include "orvit_native.h"

namespace orvit {

namespace {

constexpr std::array<std::string_view, 4> kLoopbackMarkers = {"loopback", "blackhole", "soundflower", "system audio"};

std::string lower_name(const audio::InputDevice& device) { return text::ascii_lower(device.name.value_or("")); }

// The microphones to try, in order, with no readable name (and no device) twice: the device whose name contains
// the preferred name, the default device, the first device that is not the program's own tap device.
std::vector<audio::InputDevice> microphone_candidates(audio::AudioDeviceBackend& backend,
                                                      const std::optional<std::string>& preferred_device) {
  std::vector<audio::InputDevice> devices;
  if (auto listed = backend.input_devices()) {
    devices = std::move(*listed);
  }
  std::vector<audio::InputDevice> candidates;
  auto add = [&](const audio::InputDevice& device) {
    for (const auto& listed : candidates) {
      if (listed.id == device.id || (device.name && listed.name == device.name)) {
        return;
      }
    }
    candidates.push_back(device);
  };
  if (names_particular_device(preferred_device)) {
    const std::string wanted = text::ascii_lower(text::trim(*preferred_device));
    for (const auto& device : devices) {
      if (device.name && text::contains(lower_name(device), wanted)) {
        add(device);
        break;
      }
    }
  }
  if (auto def = backend.default_input_device(); def && def->has_value()) {
    add(**def);
  }
  for (const auto& device : devices) {
    if (!text::contains(lower_name(device), audio::kTapDeviceMarker)) {
      add(device);
      break;
    }
  }
  return candidates;
}

std::optional<audio_engine::DeviceSampleFormat> convertible(audio::DeviceSampleFormat format) {
  switch (format) {
    case audio::DeviceSampleFormat::kF32:
      return audio_engine::DeviceSampleFormat::kF32;
    case audio::DeviceSampleFormat::kI16:
      return audio_engine::DeviceSampleFormat::kI16;
    case audio::DeviceSampleFormat::kI32:
      return audio_engine::DeviceSampleFormat::kI32;
    case audio::DeviceSampleFormat::kU16:
      return audio_engine::DeviceSampleFormat::kU16;
    default:
      return std::nullopt;
  }
}

enum class SinkKind { kMicrophone, kSystemLoopback };

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t at_least) noexcept {
  std::uint64_t seen = value.load();
  while (seen < at_least && !value.compare_exchange_weak(seen, at_least)) {
  }
}

// Logs the first block of a stream that could not be handled; later ones are dropped quietly. Never throws.
void note_dropped_block(const std::string& label, std::atomic<bool>& logged, const char* reason) noexcept {
  if (logged.exchange(true)) {
    return;
  }
  try {
    spdlog::warn("Audio stream warning: stream={} error=a block could not be handled and was dropped: {}", label,
                 reason);
  } catch (...) {
  }
}

// Builds (does not start) a stream whose blocks are converted to float, resampled to 16 kHz mono 16-bit and
// handed to the sink. A started stream that fails later is logged and noted as a lost capture stream, which the
// route check then reopens. Both callbacks run inside the sound server's C code, so nothing may unwind out of
// them: a block whose handling throws (memory exhausted) is dropped and the stream goes on.
Result<std::unique_ptr<audio::InputStream>> build_resampled_input_stream(
    const std::shared_ptr<CaptureShared>& shared, const audio::InputDevice& device,
    const audio::InputStreamConfig& config, SinkKind sink, std::string label,
    std::shared_ptr<const std::atomic<bool>> retired, std::uint64_t generation) {
  const auto format = convertible(config.format);
  if (!format) {
    return fail("Unsupported audio hardware sample format: " + std::string(audio::short_name(config.format)));
  }
  const std::size_t sample_bytes = audio::bytes_per_sample(config.format);
  std::weak_ptr<CaptureShared> weak = shared;
  auto drop_logged = std::make_shared<std::atomic<bool>>(false);
  auto on_block = [weak, config, format = *format, sample_bytes, sink, label, drop_logged, generation](
                      std::span<const std::byte> bytes, audio::BlockKind kind) noexcept {
    try {
      auto shared = weak.lock();
      if (!shared) {
        return;
      }
      const auto floats = audio_engine::samples_to_f32(format, bytes.data(), bytes.size() / sample_bytes);
      const auto mono = audio_engine::resample_interleaved_f32_to_mono_i16(floats, config.channels,
                                                                           config.sample_rate_hz, kCaptureRateHz);
      if (mono.empty()) {
        return;
      }
      if (sink == SinkKind::kMicrophone) {
        microphone_sink(*shared, mono, generation, kind);
      } else {
        system_loopback_sink(*shared, mono, generation);
      }
    } catch (const std::exception& error) {
      note_dropped_block(label, *drop_logged, error.what());
    } catch (...) {
      note_dropped_block(label, *drop_logged, "unknown error");
    }
  };
  auto on_error = [weak, label, sink, retired = std::move(retired), generation](const std::string& error) noexcept {
    auto shared = weak.lock();
    if (shared) {
      // The side's next stream takes over at once (see StreamGenerations).
      StreamGenerations& generations = shared->generations;
      raise_to(sink == SinkKind::kMicrophone ? generations.dead_mic : generations.dead_system, generation);
      raise_to(generations.dead_any, generation);
    }
    if (shared && !retired->load()) {
      try {
        shared->note_capture_loss(error);
      } catch (...) {
      }
      shared->flags.capture_stream_lost.store(true);
      // Until a reopen finds another, no microphone stream runs: the pages warn.
      if (sink == SinkKind::kMicrophone) shared->flags.no_microphone.store(true);
      try {
        shared->wake_watch();  // the watch retries the reopen
      } catch (...) {
      }
    }
    try {
      spdlog::warn("Audio stream warning: stream={} error={}", label, error);
    } catch (...) {
    }
  };
  return shared->backend->build_input_stream(device, config, std::move(on_block), std::move(on_error));
}

// Reads the configuration, builds and starts one stream; any failure is returned.
Result<std::unique_ptr<audio::InputStream>> start_stream(const std::shared_ptr<CaptureShared>& shared,
                                                         const audio::InputDevice& device, SinkKind sink,
                                                         std::string label, const ActiveHardwareCapture& capture) {
  auto config = shared->backend->default_input_config(device);
  if (!config) {
    return fail(config.error());
  }
  auto stream = build_resampled_input_stream(shared, device, *config, sink, std::move(label), capture.retired,
                                             capture.generation);
  if (!stream) {
    return fail(stream.error());
  }
  if (auto started = (*stream)->start(); !started) {
    return fail(started.error());
  }
  return stream;
}

void open_microphone(const std::shared_ptr<CaptureShared>& shared, const std::optional<std::string>& preferred_device,
                     ActiveHardwareCapture& capture, std::optional<Error>& pending_error) {
  const auto candidates = microphone_candidates(*shared->backend, preferred_device);
  if (candidates.empty()) {
    pending_error = Error("No microphone input device detected");
    return;
  }
  for (const auto& device : candidates) {
    auto stream = start_stream(shared, device, SinkKind::kMicrophone, "microphone", capture);
    if (!stream) {
      pending_error = stream.error();
      continue;
    }
    {
      std::lock_guard lock(shared->buffers_mutex);
      shared->buffers.active_mic_name = device.name.value_or("System Microphone");
    }
    capture.device_streams.push_back(std::move(*stream));
    capture.has_microphone = true;
    return;
  }
}

void open_system_audio(const std::shared_ptr<CaptureShared>& shared, ActiveHardwareCapture& capture) {
  auto context = std::make_unique<SckCallbackContext>(SckCallbackContext{shared, capture.generation});
  if (void* handle = orvit_sck_start_system_audio(&native_system_audio_callback, context.get())) {
    capture.system_stream = std::make_unique<SckSystemAudioStream>(handle, std::move(context));
    capture.has_system_audio = true;
    spdlog::info("System audio capture active (default output's monitor)");
    return;
  }
  context.reset();
  auto devices = shared->backend->input_devices();
  if (!devices) {
    return;
  }
  for (const auto& device : *devices) {
    const std::string name = lower_name(device);
    bool loopback = false;
    for (auto marker : kLoopbackMarkers) {
      loopback = loopback || text::contains(name, marker);
    }
    if (!loopback) {
      continue;
    }
    if (auto stream = start_stream(shared, device, SinkKind::kSystemLoopback, "system_loopback", capture)) {
      capture.device_streams.push_back(std::move(*stream));
      capture.has_system_audio = true;
    }
    return;  // only the first loopback device is tried; its failure leaves the capture without system audio
  }
}

}  // namespace

Result<ActiveHardwareCapture> open_hardware_streams(const std::shared_ptr<CaptureShared>& shared,
                                                    std::uint64_t generation, bool want_system_audio,
                                                    const std::optional<std::string>& preferred_device) {
  ActiveHardwareCapture capture;
  capture.generation = generation;
  std::optional<Error> pending_error;
  open_microphone(shared, preferred_device, capture, pending_error);
  if (want_system_audio) {
    open_system_audio(shared, capture);
  }
  if (!capture.has_microphone && !capture.has_system_audio) {
    return fail(pending_error.value_or(Error("No microphone input device detected")));
  }
  if (capture.has_system_audio && !capture.has_microphone) {
    {
      std::lock_guard lock(shared->buffers_mutex);
      shared->buffers.active_mic_name = kSystemAudioOnlyMicName;
      shared->buffers.mic_level = 0.0f;
      shared->buffers.mic_silent_since_ms = 0;
    }
    capture.pump_stop = std::make_unique<CapturePump>(shared);
  }
  return capture;
}

}  // namespace orvit
