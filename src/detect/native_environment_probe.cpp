#include "audio/pulse/connection.hpp"
#include "audio/pulse/device_activity.hpp"
#include "audio/pulse/stream_clients.hpp"
#include "common/desktop_session.hpp"
#include "detect/environment_probe.hpp"
#include "native/core/platform_services.hpp"
#include "native/core/probe_services.hpp"

namespace orvit {

namespace native = platform::macos_imp;

std::optional<std::string> NativeEnvironmentProbe::audio_processes_json() {
  return native::query_audio_processes_text();
}

std::optional<std::string> NativeEnvironmentProbe::companion_processes_json() {
  return native::query_companion_processes_text();
}

std::optional<std::string> NativeEnvironmentProbe::window_list_json() { return native::query_window_list_text(); }

bool NativeEnvironmentProbe::camera_running_somewhere() { return native::is_camera_running_somewhere(); }

std::string NativeEnvironmentProbe::system_audio_permission() {
  // Ready when the default output has a monitor to record, read from the server table when it can answer.
  auto connection = audio::pulse::shared_connection_for_probe();
  if (!connection) return "needs_permission";
  if (auto view = audio::pulse::server_view(**connection, (*connection)->timeout())) {
    return view->default_sink_monitor ? "ready" : "needs_permission";
  }
  return native::system_audio_permission();
}

bool NativeEnvironmentProbe::answers_at_once(bool with_process_probes) {
  if (desktop_session::has_x_display() && !desktop_session::is_wayland()) return false;
  if (with_process_probes && !native::camera_probe_answers_at_once()) return false;
  return audio::pulse::sound_server_probes_answer_at_once();
}

bool NativeEnvironmentProbe::default_mic_running_somewhere() { return native::is_default_mic_running_somewhere(); }

}  // namespace orvit
