#pragma once
// Questions to the sound server about its devices. Each call takes the mainloop lock only to start its operation
// and waits outside it, bounded by the connection's time-out; none may be called on the mainloop thread.

#include <pulse/def.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulse/connection.hpp"
#include "common/error.hpp"

namespace orvit::audio::pulse {

struct ServerDefaults {
  std::string default_sink;    // may be empty when the server has none
  std::string default_source;  // may be a monitor source: never take it as a microphone without checking
};

struct SourceInfo {
  std::string name;                        // the server's device id, e.g. "alsa_input.pci-0000_00_1f.3.analog-stereo"
  std::optional<std::string> description;  // the human-readable name; none when the server gives none
  bool is_monitor = false;                 // the monitor of a sink: what the machine plays, never a microphone
  std::uint32_t sample_rate_hz = 0;
  bool running = false;  // some client records from it right now
};

struct SinkInfo {
  std::string name;
  std::string monitor_source;  // name of the source that carries what this sink plays
  std::uint32_t sample_rate_hz = 0;
  bool running = false;  // some client plays into it right now
};

Result<ServerDefaults> query_server_defaults(const Connection& connection);
// Every source in the server's order, monitors included (callers filter).
Result<std::vector<SourceInfo>> list_sources(const Connection& connection);
Result<std::optional<SourceInfo>> find_source(const Connection& connection, const std::string& name);
Result<std::optional<SinkInfo>> find_sink(const Connection& connection, const std::string& name);
// The monitor source of the default sink: what system-audio capture records. None when the server has no default
// sink, the sink has no monitor, or a question fails.
std::optional<std::string> default_sink_monitor(const Connection& connection);

}  // namespace orvit::audio::pulse
