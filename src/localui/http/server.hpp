#pragma once
// The local UI server: HTTP/1.1 with persistent connections on 127.0.0.1 only, one task per connection on the
// runtime's worker threads. Per request, in order: the Host check (403 with an empty body, and the connection
// closes), route match (404 / 405 with empty bodies), the route's extractors (400, 415, 413, 422 with plain-text
// bodies), then the handler, which does its own access check.
// Every read has a time-out, and so has every write but an open event stream's; past the connection cap a new
// connection sheds an idle one (see ConnectionTable). Request targets, tokens and bodies never reach a log line.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/abort_handle.hpp"
#include "common/error.hpp"
#include "localui/http/router.hpp"

namespace orvit {
class AsyncRuntime;
}

namespace orvit::localui {

// Ends one server on request and tells when it has ended, so that an owner can take the server down before the
// runtime it runs on (the program's server runs until the process ends and needs none). Thread-safe.
class ServerStop {
 public:
  static std::shared_ptr<ServerStop> create() { return std::make_shared<ServerStop>(); }

  // Closes the listener and every open connection, an event stream's and one whose request is being handled
  // included (that handler still runs to its end; its answer goes nowhere). Returns at once; later calls do
  // nothing.
  void request() { abort_.abort(); }

  // Blocks until the server has ended: the accept task and every connection are over (a running handler has
  // returned) and the router is released, and with it whatever its handlers hold. Returns at once when no server was
  // started with this stop. Call it after request() and never on one of the runtime's worker threads: they carry out
  // the ending.
  void wait_ended() {
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [&] { return !started_ || ended_; });
  }

  // For the server: `close` runs once the stop is requested (at once when it already is); it must not block.
  void attach(std::function<void()> close) {
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    abort_.on_abort(std::move(close));
  }
  // For the server: its state, router included, has been released.
  void mark_ended() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
  }

 private:
  AbortHandle abort_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool started_ = false;
  bool ended_ = false;
};

struct ServerOptions {
  // Quiet time after which an event stream writes the keep-alive comment.
  std::chrono::milliseconds sse_keepalive{15000};
  // Time for reading each request head, counted from the end of the previous answer (so it also ends an idle
  // keep-alive connection); each body gets it plus `body_time_per_mib` for each MiB it may hold, so a slow upload
  // still passes while a body left short is dropped.
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds body_time_per_mib{1024};  // about 1 MiB a second
  // Time for writing each answer; an event stream has none once its head is written.
  std::chrono::milliseconds write_timeout{30000};
  // Most connections open at once. The pages need a handful; far below the descriptor limit.
  std::size_t max_connections = 32;
  // Pause after a failed accept (out of descriptors, say) before the next, and the least time between two log
  // lines about failed accepts.
  std::chrono::milliseconds accept_retry_pause{50};
  std::chrono::milliseconds accept_log_interval{60000};
  // When set, ends the server on request (see ServerStop); a stop serves one server.
  std::shared_ptr<ServerStop> stop{};
};

// Binds a TCP listener on 127.0.0.1 with a port the system chooses and starts serving `router` on `runtime`
// until the process ends (the runtime keeps the task alive) or `options.stop` is requested. Returns the bound port or
// the bind error. Blocks only for the bind itself; call it from any thread but a runtime worker.
Result<std::uint16_t> start_local_ui_server(AsyncRuntime& runtime, std::shared_ptr<const Router> router,
                                            ServerOptions options = {});

}  // namespace orvit::localui
