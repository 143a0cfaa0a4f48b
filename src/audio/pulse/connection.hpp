#pragma once
// The one owner of the program's connection to the sound server: a pa_threaded_mainloop and its pa_context.
// Every PulseAudio object of the program (record streams, introspection operations, the default-device watch) is
// created on a Connection and lives no longer than it.
//
// Locking contract: the mainloop thread runs every libpulse callback with the mainloop lock held. Code outside
// that thread takes the lock with MainloopLock before touching any pa_ object and never holds it while waiting on
// anything but the bounded operation wait below. Callbacks must never take the mainloop lock themselves and must
// never block; they may take short mutexes of their own (lock order: mainloop lock first).

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace orvit::audio::pulse {

// Bound of every wait for the sound server (connect, query, stream start). A server that does not answer within
// it counts as absent, so no caller ever hangs on a stuck or missing daemon.
inline constexpr std::chrono::milliseconds kDefaultOperationTimeout{2000};

class Connection;

// Holds the mainloop lock of one connection for its lifetime. Never constructed on the mainloop thread.
class MainloopLock {
 public:
  explicit MainloopLock(const Connection& connection);
  ~MainloopLock();
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* mainloop_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Connects without auto-spawning a daemon; fails with the server's own error text when no server answers
  // within `timeout`. Blocks the caller for at most `timeout`.
  static Result<std::shared_ptr<Connection>> create(std::chrono::milliseconds timeout = kDefaultOperationTimeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False once the context failed or was terminated (the daemon went away); a dead connection is replaced by
  // shared_connection(). Lock-free.
  bool alive() const { return alive_.load(std::memory_order_acquire); }

  // Raw handles, only to be used under MainloopLock or on the mainloop thread.
  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  // Last error of the context as text ("Connection refused", ...). Takes the mainloop lock.
  std::string last_error() const;

  // Asks the server for its change events of `mask` too and hands each to `handler` (the context has one
  // subscription: the union of every mask added). Under MainloopLock or on the mainloop thread; the handler runs on
  // the mainloop thread with the lock held, for as long as the connection lives.
  using EventHandler = std::function<void(pa_context*, pa_subscription_event_type_t, std::uint32_t)>;
  void add_subscription(pa_subscription_mask_t mask, EventHandler handler);

 private:
  Connection() = default;
  static void on_state(pa_context* context, void* self);
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::chrono::milliseconds timeout_{kDefaultOperationTimeout};
  std::atomic<bool> alive_{false};
  // Touched only under the mainloop lock.
  int subscription_mask_ = PA_SUBSCRIPTION_MASK_NULL;
  std::vector<EventHandler> event_handlers_;
};

// The process's shared connection: the live one, or a new one when there is none or the last one died. Called
// from any thread; blocks at most the connect time-out. Hooks registered with on_new_connection run (on the
// caller's thread, without the mainloop lock) after each new connection is made. Capture starts use this one: it
// always tries, and a connection it makes is at once the one probes get too.
Result<std::shared_ptr<Connection>> shared_connection();
void on_new_connection(std::function<void(const std::shared_ptr<Connection>&)> hook);

// How long after a failed connect the probes keep answering with that failure instead of trying again. Four ticks
// of the call-detection poll: without a sound server the probes' answers are "nothing playing" and "not ready"
// either way, and a server that comes up is seen within this span (at once after any capture start connects).
inline constexpr std::chrono::seconds kProbeConnectBackOff{5};

// For periodic probes (call detection's audio clients and default microphone, the system audio readiness): the
// live shared connection, or the last connect failure while it is younger than kProbeConnectBackOff, or else a
// connect attempt as shared_connection() makes. Same threads and bound as shared_connection().
Result<std::shared_ptr<Connection>> shared_connection_for_probe();

// What shared_connection_for_probe would give now, if it can answer without a connect attempt: the live
// connection, or (null) a failed connect still inside its back-off. None when it would try to connect. Never
// blocks (a short mutex).
std::optional<std::shared_ptr<Connection>> shared_connection_for_probe_at_once();

// Test hooks. The clock the back-off reads (nullptr restores the steady clock); the number of connect attempts
// both accessors have made; forgetting the shared connection and the last failure (hooks stay registered).
void set_connect_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> now);
std::uint64_t shared_connect_attempts();
void reset_shared_connection_for_testing();

// Completion slot of one asynchronous libpulse operation. The callback fills it on the mainloop thread; the caller
// waits outside the lock with a deadline.
template <class T>
struct OperationSlot {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<T> value;
  void complete(std::optional<T> result) {
    {
      std::lock_guard lock(mutex);
      value = std::move(result);
      done = true;
    }
    done_cv.notify_all();
  }
};

// Waits for `op` (started under the lock with `slot` as user data) until the slot completes, the connection dies
// or the connection's time-out passes. On time-out or death the operation is cancelled under the lock, so its
// callback can no longer touch `slot` once this returns. Takes ownership of `op`.
bool wait_operation(const Connection& connection, pa_operation* op, std::mutex& slot_mutex,
                    std::condition_variable& slot_cv, const bool& done);

template <class T>
Result<T> await_operation(const Connection& connection, pa_operation* op, OperationSlot<T>& slot, const char* what) {
  if (op == nullptr) {
    return fail(std::string(what) + ": " + connection.last_error(), ErrorKind::kIo);
  }
  if (!wait_operation(connection, op, slot.mutex, slot.done_cv, slot.done)) {
    return fail(std::string(what) + ": the sound server did not answer", ErrorKind::kIo);
  }
  std::lock_guard lock(slot.mutex);
  if (!slot.value) {
    return fail(std::string(what) + ": " + connection.last_error(), ErrorKind::kIo);
  }
  return std::move(*slot.value);
}

}  // namespace orvit::audio::pulse
