#pragma once
// The local UI server: HTTP/1.1 with persistent connections on 127.0.0.1 only, one task per connection on the
// runtime's worker threads. Per request, in order: route match (404 / 405 with empty bodies), the route's
// extractors (400, 415, 413, 422 with plain-text bodies), then the handler, which does its own access check.
// Request targets, tokens and bodies never reach a log line.

#include <chrono>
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
};

// Binds a TCP listener on 127.0.0.1 with a port the system chooses and starts serving `router` on `runtime`
// until the process ends (the runtime keeps the task alive). Returns the bound port or the bind error.
// Blocks only for the bind itself; call it from any thread but a runtime worker.
Result<std::uint16_t> start_local_ui_server(AsyncRuntime& runtime, std::shared_ptr<const Router> router,
                                            ServerOptions options = {});

}  // namespace orvit::localui
