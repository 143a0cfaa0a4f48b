// The audio route flag on Linux, and the installation of the route and sleep watch. The route flag is set by the
// sound server's default-device watch (a change of the default source or sink, including one appearing where there
// was none, or of either default device's sample rate; the first look after installation records the state without
// setting it). The sleep half is sleep_watch.cpp. The meeting monitor loop takes both flags.

#include <atomic>
#include <mutex>

#include "audio/pulse/default_device_watch.hpp"
#include "native/linux/route_flag.hpp"
#include "native/linux/sleep_watch.hpp"
#include "orvit_native.h"

namespace {

std::atomic<bool> g_audio_route_changed{false};

}  // namespace

void orvit::native_linux::note_audio_route_changed() noexcept { g_audio_route_changed.store(true); }

extern "C" {

// Called by the shell's run call on the main thread; the sleep signal is delivered on the thread-default main
// context of that thread (the shell's main loop).
void orvit_macos_install_audio_route_listener(void) noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      orvit::audio::pulse::install_default_device_watch([] { orvit::native_linux::note_audio_route_changed(); });
      orvit::native_linux::install_sleep_watch();
    });
  } catch (...) {
  }
}

bool orvit_macos_take_audio_route_changed(void) noexcept { return g_audio_route_changed.exchange(false); }

}  // extern "C"
