#include "app/self_test_runtime.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "audio/pulse/pulse_backend.hpp"
#include "common/async_runtime.hpp"
#include "localui/http/server.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

namespace {

// Owns the self-test's asynchronous runtime and joins it when it goes, on the main thread. Every copy of the
// runtime handle keeps the asynchronous runtime alive, and the last copy must not go on one of its own threads
// (they would have to join themselves). Once the server has ended, the only copies left elsewhere belong to a
// device status refresh that a snapshot may have started on the blocking pool; it ends within the sound server's
// time-out, so the owner waits for it before letting go.
class RuntimeOwner {
 public:
  explicit RuntimeOwner(std::shared_ptr<AsyncRuntime> runtime) : runtime_(std::move(runtime)) {}
  RuntimeOwner(const RuntimeOwner&) = delete;
  RuntimeOwner& operator=(const RuntimeOwner&) = delete;
  ~RuntimeOwner() {
    while (runtime_.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runtime_.reset();  // stops the io_context and joins both workers and the blocking pool
  }
  const std::shared_ptr<AsyncRuntime>& get() const { return runtime_; }

 private:
  std::shared_ptr<AsyncRuntime> runtime_;
};

// Stops the server when it goes and waits for its end, so the copies of the runtime handle held by the server's
// handlers are gone: they hold the asynchronous runtime, whose io_context holds the server task, so without the
// stop neither would ever be released.
class ServerStopGuard {
 public:
  ServerStopGuard() = default;
  ServerStopGuard(const ServerStopGuard&) = delete;
  ServerStopGuard& operator=(const ServerStopGuard&) = delete;
  ~ServerStopGuard() {
    stop_->request();
    stop_->wait_ended();
  }
  const std::shared_ptr<localui::ServerStop>& stop() const { return stop_; }

 private:
  std::shared_ptr<localui::ServerStop> stop_ = localui::ServerStop::create();
};

}  // namespace

Status check_runtime_and_loopback_server(const std::filesystem::path& dir) {
  auto created = AsyncRuntime::create(2);
  if (!created) return fail(created.error());
  // Declared in this order so that they go in reverse: the server first, then the runtime handle, then the
  // asynchronous runtime.
  const RuntimeOwner runtime(std::move(*created));
  std::optional<DesktopRuntime> rt;
  const ServerStopGuard server;

  auto built = DesktopRuntime::create(dir, runtime.get(), audio::pulse::make_pulse_backend());
  if (!built) return fail(built.error());
  rt.emplace(std::move(*built));
  localui::ServerOptions options;
  options.stop = server.stop();
  const auto port = rt->bind_local_ui_server(options);
  if (!port) return fail(port.error());
  const json snapshot = rt->build_state_json();
  if (*port == 0 || !snapshot.contains("permissions")) {
    return fail("Self-test failed: loopback UI server or state snapshot invalid");
  }
  return {};
}

}  // namespace orvit
