// Probes for call detection: audio client processes, companion processes, camera in use.
// Not built on Linux yet: they answer "nothing found" so that call detection sees an idle machine rather than a
// false call. The call-detection work replaces this file with the PulseAudio, /proc and /dev/video probes.

#include <cstdlib>
#include <cstring>

#include "orvit_native.h"

namespace {

// A newly allocated copy of the empty JSON array, freed with orvit_macos_free_cstring.
char* empty_json_array() noexcept {
  char* text = static_cast<char*>(std::malloc(3));
  if (text != nullptr) std::memcpy(text, "[]", 3);
  return text;
}

}  // namespace

extern "C" {

char* orvit_macos_query_audio_processes_json(void) noexcept { return empty_json_array(); }

char* orvit_macos_query_companion_call_processes_json(void) noexcept { return empty_json_array(); }

void orvit_macos_free_cstring(char* text) noexcept { std::free(text); }

bool orvit_macos_is_camera_running_somewhere(void) noexcept { return false; }

}  // extern "C"
