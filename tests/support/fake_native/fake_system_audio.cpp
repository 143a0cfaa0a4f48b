// The fake's system-audio capture: records the calls and never starts (NULL), so the engine records without
// system audio. Tests that need system-audio blocks extend this file with a source they feed.

#include <fmt/format.h>

#include "orvit_native.h"
#include "tests/support/fake_native/fake_native.hpp"

extern "C" {

void* orvit_sck_start_system_audio(orvit_sck_audio_callback callback, void* /*context*/) noexcept {
  try {
    orvit::fake_native::detail::record(
        fmt::format("sck_start_system_audio({})", callback == nullptr ? "null" : "callback"));
  } catch (...) {
  }
  return nullptr;
}

void orvit_sck_stop_system_audio(void* handle) noexcept {
  try {
    orvit::fake_native::detail::record(fmt::format("sck_stop_system_audio({})", handle == nullptr ? "null" : "handle"));
  } catch (...) {
  }
}

}  // extern "C"
