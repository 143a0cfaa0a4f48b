// System-audio capture (what the machine plays). Not built yet: starting answers NULL, which the capture engine
// treats as "no system audio" and records the microphone alone. The capture work replaces this file with a record
// stream on the default sink's monitor source.

#include "orvit_native.h"

extern "C" {

void* orvit_sck_start_system_audio(orvit_sck_audio_callback /*callback*/, void* /*context*/) noexcept {
  return nullptr;
}

void orvit_sck_stop_system_audio(void* /*handle*/) noexcept {}

}  // extern "C"
