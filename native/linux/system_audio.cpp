// System-audio capture on Linux: a record stream on the monitor source of the sound server's default sink, i.e.
// exactly what the machine plays through its default output, as 16 kHz mono signed 16-bit blocks of about 20 ms.
// The server's resampler does the rate change. The stream never moves to another source: if the sink goes away
// the stream ends; its end counts as a route change (whether or not the default output changed, e.g. when the
// sound server restarts), so the route check reopens on what is then the default.
//
// Threads: start and stop run on the audio worker thread; the callback runs on the sound server's mainloop
// thread. Stop returns only after the stream's callbacks are detached, so the caller may free the context.

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "audio/pulse/connection.hpp"
#include "audio/pulse/introspect.hpp"
#include "audio/pulse/record_stream.hpp"
#include "native/linux/route_flag.hpp"
#include "orvit_native.h"

namespace {

namespace pulse = orvit::audio::pulse;

struct SystemAudioCapture {
  orvit_sck_audio_callback callback = nullptr;
  void* context = nullptr;
  std::vector<std::int16_t> aligned;  // mainloop thread only: a copy when the server's memory is not 2-aligned
  std::unique_ptr<pulse::RecordStream> stream;

  void deliver(std::span<const std::byte> bytes) {
    const std::size_t count = bytes.size() / sizeof(std::int16_t);
    if (count == 0) {
      return;
    }
    const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data());
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::int16_t) != 0) {
      aligned.resize(count);
      std::memcpy(aligned.data(), bytes.data(), count * sizeof(std::int16_t));
      samples = aligned.data();
    }
    callback(samples, count, context);
  }
};

// "System audio unavailable" is logged once per streak: the route check tries again on every tick while the sound
// server is away.
std::atomic<bool> g_unavailable_logged{false};

template <class... Args>
void note_unavailable(fmt::format_string<Args...> format, Args&&... args) {
  if (!g_unavailable_logged.exchange(true)) spdlog::info(format, std::forward<Args>(args)...);
}

}  // namespace

extern "C" {

void* orvit_sck_start_system_audio(orvit_sck_audio_callback callback, void* context) noexcept {
  if (callback == nullptr) {
    return nullptr;
  }
  try {
    auto connection = pulse::shared_connection();
    if (!connection) {
      note_unavailable("System audio unavailable: {}", connection.error().full_chain());
      return nullptr;
    }
    const auto monitor = pulse::default_sink_monitor(**connection);
    if (!monitor) {
      note_unavailable("System audio unavailable: the sound server has no default output");
      return nullptr;
    }
    auto capture = std::make_unique<SystemAudioCapture>();
    capture->callback = callback;
    capture->context = context;
    pulse::RecordStreamSpec spec;
    spec.source_name = *monitor;
    spec.format = pulse::RecordFormat::kSigned16;
    spec.sample_rate_hz = 16000;
    spec.channels = 1;
    spec.fragment_ms = 20;
    spec.label = "Orvit system audio";
    SystemAudioCapture* raw = capture.get();
    auto stream = pulse::RecordStream::open(
        *connection, std::move(spec),
        [raw](std::span<const std::byte> bytes, orvit::audio::BlockKind) { raw->deliver(bytes); },
        [](const std::string& reason) {
          spdlog::warn("System audio stream ended: {}", reason);
          orvit::native_linux::note_audio_route_changed();
        });
    if (!stream) {
      note_unavailable("System audio unavailable: {}", stream.error().full_chain());
      return nullptr;
    }
    if (auto started = (*stream)->start(); !started) {
      note_unavailable("System audio unavailable: {}", started.error().full_chain());
      return nullptr;
    }
    capture->stream = std::move(*stream);
    g_unavailable_logged.store(false);
    return capture.release();
  } catch (...) {
    return nullptr;
  }
}

void orvit_sck_stop_system_audio(void* handle) noexcept {
  // Destroying the record stream detaches its callbacks under the mainloop lock: no block is delivered after.
  try {
    delete static_cast<SystemAudioCapture*>(handle);
  } catch (...) {
  }
}

}  // extern "C"
