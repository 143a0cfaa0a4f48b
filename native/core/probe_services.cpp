#include "native/core/probe_services.hpp"

#include "common/text.hpp"
#include "orvit_native.h"

namespace orvit::platform::macos_imp {

std::optional<std::string> take_native_text(char* text) {
  if (text == nullptr) return std::nullopt;
  struct Free {
    char* text;
    ~Free() { orvit_macos_free_cstring(text); }
  } owner{text};
  return text::to_valid_utf8(text);
}

std::optional<std::string> query_audio_processes_text() {
  return take_native_text(orvit_macos_query_audio_processes_json());
}

std::optional<std::string> query_companion_processes_text() {
  return take_native_text(orvit_macos_query_companion_call_processes_json());
}

std::optional<std::string> query_window_list_text() { return take_native_text(orvit_macos_query_window_list_json()); }

bool is_camera_running_somewhere() { return orvit_macos_is_camera_running_somewhere(); }

bool camera_probe_answers_at_once() { return orvit_macos_camera_probe_answers_at_once(); }

}  // namespace orvit::platform::macos_imp
