#pragma once
// The local UI server: HTTP/1.1 with persistent connections on 127.0.0.1 only, one task per connection on the
// runtime's worker threads. Per request, in order: the Host check (403 with an empty body, and the connection
// closes), route match (404 / 405 with empty bodies), the route's extractors (400, 415, 413, 422 with plain-text
// bodies), then the handler, which does its own access check.
// Every read has a time-out, and so has every write but an open event stream's; past the connection cap a new
// connection sheds an idle one (see ConnectionTable). Request targets, tokens and bodies never reach a log line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "localui/router.hpp"

namespace orvit {
class AsyncRuntime;
}

namespace orvit::localui {

struct ServerOptions {
  // Quiet time after which an event stream writes the keep-alive comment.
  std::chrono::milliseconds sse_keepalive{15000};
  // Time for reading each request head, counted from the end of the previous answer (so it also ends an idle
  // keep-alive connection); each body gets it plus a second per MiB it may hold, so a slow upload still passes
  // while a body left short is dropped.
  std::chrono::milliseconds read_timeout{30000};
  // Time for writing each answer; an event stream has none once its head is written.
  std::chrono::milliseconds write_timeout{30000};
  // Most connections open at once. The pages need a handful; far below the descriptor limit.
  std::size_t max_connections = 32;
  // Pause after a failed accept (out of descriptors, say) before the next, and the least time between two log
  // lines about failed accepts.
  std::chrono::milliseconds accept_retry_pause{50};
  std::chrono::milliseconds accept_log_interval{60000};
};

// Binds a TCP listener on 127.0.0.1 with a port the system chooses and starts serving `router` on `runtime`
// until the process ends (the runtime keeps the task alive). Returns the bound port or the bind error.
// Blocks only for the bind itself; call it from any thread but a runtime worker.
Result<std::uint16_t> start_local_ui_server(AsyncRuntime& runtime, std::shared_ptr<const Router> router,
                                            ServerOptions options = {});

}  // namespace orvit::localui
