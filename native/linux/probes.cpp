// The call-detection probes of the C interface: audio client processes (the sound server's streams), companion
// processes and a camera in use (/proc), and the window list (X11). The work is in the probe files named in
// linux_probes.hpp; here each answer becomes a C string for the caller.

#include <cstdlib>
#include <cstring>
#include <string>

#include "native/linux/linux_probes.hpp"
#include "orvit_native.h"

namespace {

// A newly allocated copy of `text`, freed with orvit_macos_free_cstring; NULL only when memory runs out.
char* copy_for_caller(const std::string& text) noexcept {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The probe's JSON text, or "[]" when it throws (memory).
template <class Probe>
char* answer(Probe probe) noexcept {
  try {
    return copy_for_caller(probe());
  } catch (...) {
    return copy_for_caller("[]");
  }
}

}  // namespace

extern "C" {

char* orvit_macos_query_audio_processes_json(void) noexcept {
  return answer(orvit::native_linux::audio_processes_json);
}

char* orvit_macos_query_companion_call_processes_json(void) noexcept {
  return answer([] { return orvit::native_linux::companion_processes_json(); });
}

char* orvit_macos_query_window_list_json(void) noexcept { return answer(orvit::native_linux::window_list_json); }

void orvit_macos_free_cstring(char* text) noexcept { std::free(text); }

bool orvit_macos_is_camera_running_somewhere(void) noexcept {
  try {
    return orvit::native_linux::camera_in_use();
  } catch (...) {
    return false;
  }
}

bool orvit_macos_camera_probe_answers_at_once(void) noexcept {
  try {
    return orvit::native_linux::camera_answers_at_once();
  } catch (...) {
    return false;
  }
}

}  // extern "C"
