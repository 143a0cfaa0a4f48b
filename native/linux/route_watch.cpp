// The audio route and sleep flags. The shell's watches set them; the meeting monitor loop takes them.
// The watches themselves (sound server subscription, logind's PrepareForSleep) are not built yet: installing the
// route listener records nothing, so both flags stay false. The capture work replaces this file.

#include <atomic>

#include "orvit_native.h"

namespace {

std::atomic<bool> g_audio_route_changed{false};
std::atomic<bool> g_system_will_sleep{false};
std::atomic<bool> g_route_listener_installed{false};

}  // namespace

extern "C" {

void orvit_macos_install_audio_route_listener(void) noexcept {
  if (g_route_listener_installed.exchange(true)) return;
}

bool orvit_macos_take_audio_route_changed(void) noexcept { return g_audio_route_changed.exchange(false); }

bool orvit_macos_take_system_will_sleep(void) noexcept { return g_system_will_sleep.exchange(false); }

}  // extern "C"
