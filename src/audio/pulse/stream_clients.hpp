#pragma once
// Which programs play or record through the sound server right now: its playback streams (sink inputs) and
// recording streams (source outputs) with the process properties their clients gave. The call-detection probe
// reads them.
//
// Threads: any thread but the mainloop thread; blocks for one round trip, bounded by the connection's time-out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulse/connection.hpp"
#include "common/error.hpp"

namespace orvit::audio::pulse {

struct ClientStream {
  bool playback = false;      // a sink input; otherwise a source output (recording)
  bool corked = false;        // paused by its client: no sound flows
  bool from_monitor = false;  // a recording of a sink monitor: it records what the machine plays, not a microphone
  // Properties of the stream, each taken from its client when the stream has none.
  std::optional<std::string> process_id;      // "application.process.id", as the client wrote it
  std::optional<std::string> process_binary;  // "application.process.binary"
  std::optional<std::string> application_id;  // "application.id"
};

// Every playback and recording stream (playback first, in the server's order).
Result<std::vector<ClientStream>> list_client_streams(const Connection& connection);

}  // namespace orvit::audio::pulse
