#pragma once
// The core's wrappers over the native probes for call detection. Each returns the probe's answer as a core value:
// the JSON texts with invalid UTF-8 replaced (the C string is freed here), none for a NULL answer.
//
// Threads: any thread but a runtime worker, unless they answer at once (EnvironmentProbe::answers_at_once): the
// Linux probes may connect to the sound server, ask the display server and read /proc, and block for that long
// (the sound server's part is bounded by its connection time-out).

#include <optional>
#include <string>

namespace orvit::platform::macos_imp {

std::optional<std::string> query_audio_processes_text();
std::optional<std::string> query_companion_processes_text();
std::optional<std::string> query_window_list_text();
bool is_camera_running_somewhere();
// Whether is_camera_running_somewhere answers now without reading /proc. Never blocks; any thread.
bool camera_probe_answers_at_once();

// Takes a text returned by a native probe: copies it as valid UTF-8 and frees it. NULL gives none.
std::optional<std::string> take_native_text(char* text);

}  // namespace orvit::platform::macos_imp
