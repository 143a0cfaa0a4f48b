#pragma once
// Which programs play or record through the sound server right now: its playback streams (sink inputs) and
// recording streams (source outputs) with the process properties their clients gave, and its default devices. The
// call-detection probes read them from the server table, which the server's change events keep current on the
// mainloop thread, so a poll costs no round trip; list_client_streams asks the server itself.
//
// Threads: any thread but the mainloop thread. list_client_streams blocks for one round trip, bounded by the
// connection's time-out; server_view waits only as long as it is told to.

#include <chrono>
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

// What the probes read of the server, as of its latest change event.
struct ServerView {
  std::vector<ClientStream> streams;  // as list_client_streams gives them
  // The monitor source of the default sink: none without a default sink, or when it has no monitor.
  std::optional<std::string> default_sink_monitor;
  // The default source exists, is no sink monitor, and some client records from it.
  bool default_source_running = false;
};

// The server table's view for `connection`, waiting up to `wait` while the table is still being listed after the
// connection was made (the first use installs the table on this and every later connection). None when the
// table does not hold this connection's answers (not listed yet, a listing failed, the connection died).
std::optional<ServerView> server_view(const Connection& connection, std::chrono::milliseconds wait);
// Whether server_view would answer for `connection` without waiting. Lock-free of the mainloop.
bool server_view_ready(const Connection& connection);

// Whether the call-detection probes of the sound server (audio clients, system audio readiness, default microphone)
// answer now without waiting: the probe connection is live and its table listed, or a failed connect is inside its
// back-off (they answer "nothing" then). False when they would connect. Never blocks on the server.
bool sound_server_probes_answer_at_once();

}  // namespace orvit::audio::pulse
