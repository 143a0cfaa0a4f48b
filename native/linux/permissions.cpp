// Permission answers on Linux. There is no per-application microphone or system-audio grant: system audio is
// ready when the sound server has a monitor of its default output to record; what stands for the macOS
// Accessibility trust is whether the display lets us watch global input (XInput2) and post synthetic key events
// (XTest).

#include "audio/pulse/connection.hpp"
#include "audio/pulse/introspect.hpp"
#include "native/linux/x11_display.hpp"
#include "orvit_native.h"

extern "C" {

int32_t orvit_macos_mic_auth_status(void) noexcept { return 1; }

void orvit_macos_request_mic_access(void) noexcept {}

bool orvit_macos_accessibility_trusted(bool /*prompt: Linux has no trust prompt*/) noexcept {
  auto display = orvit::native_linux::open_input_display();
  return display && orvit::native_linux::has_input_extensions(display.get());
}

// Asks the sound server (blocking, bounded by the connection's time-outs); polled, so it backs off after a failed
// connect.
int32_t orvit_macos_system_audio_status(void) noexcept {
  try {
    auto connection = orvit::audio::pulse::shared_connection_for_probe();
    return connection && orvit::audio::pulse::default_sink_monitor(**connection) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
