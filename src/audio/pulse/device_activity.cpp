#include "audio/pulse/device_activity.hpp"

#include "audio/pulse/connection.hpp"
#include "audio/pulse/introspect.hpp"
#include "audio/pulse/stream_clients.hpp"

namespace orvit::platform::macos_imp {

bool default_device_running_somewhere(DefaultDevice which) {
  namespace pulse = audio::pulse;
  // The input check is call detection's, polled on every tick, so it backs off after a failed connect; the output
  // check runs as a dictation starts, which connects at once.
  auto connection = which == DefaultDevice::kInput ? pulse::shared_connection_for_probe() : pulse::shared_connection();
  if (!connection) {
    return false;
  }
  if (which == DefaultDevice::kInput) {
    if (auto view = pulse::server_view(**connection, (*connection)->timeout())) return view->default_source_running;
  }
  auto defaults = pulse::query_server_defaults(**connection);
  if (!defaults) {
    return false;
  }
  if (which == DefaultDevice::kOutput) {
    if (defaults->default_sink.empty()) {
      return false;
    }
    auto sink = pulse::find_sink(**connection, defaults->default_sink);
    return sink && sink->has_value() && (*sink)->running;
  }
  if (defaults->default_source.empty()) {
    return false;
  }
  auto source = pulse::find_source(**connection, defaults->default_source);
  return source && source->has_value() && !(*source)->is_monitor && (*source)->running;
}

}  // namespace orvit::platform::macos_imp
