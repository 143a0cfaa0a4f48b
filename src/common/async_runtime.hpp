#pragma once
// The asynchronous runtime: one io_context run by a fixed set of worker threads (2 in the program), plus a
// separate blocking pool for work that must not stall those workers (/proc scans, large file I/O, waits on other
// threads). Tasks are coroutines spawned with a name; an exception that escapes a task is logged with that name.
//
// Include this header only where coroutines are spawned or awaited: it pulls in Asio.

#include <spdlog/spdlog.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/error.hpp"

namespace orvit {

namespace asio = boost::asio;

// Logs an exception that escaped the task `name`; the task is over, the runtime goes on.
void log_escaped_exception(const std::string& name, std::exception_ptr error) noexcept;

class AsyncRuntime {
 public:
  // Starts `worker_threads` threads running the io_context and a blocking pool of `blocking_threads`.
  static Result<std::shared_ptr<AsyncRuntime>> create(unsigned worker_threads = 2, unsigned blocking_threads = 4);
  // Stops the io_context and the blocking pool and joins every thread: once it returns, no task of this runtime runs,
  // whoever still holds the runtime (a waiting task holds it as long as the io_context keeps that task). Tasks that
  // never finished are not resumed again. Idempotent; must not run on one of the runtime's own threads.
  //
  // With a `pool_limit`, blocking work already running is waited for at most that long (the program's end, which
  // work stuck on a hung sound server must not hold). False when some is still running then: the pool is left to
  // itself, and the caller ends the process at once, before anything that work may touch is destroyed.
  bool shutdown(std::optional<std::chrono::milliseconds> pool_limit = std::nullopt);
  // Shuts the runtime down (see shutdown()).
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return *blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Spawns a detached task; `name` appears in the log line if an exception escapes it.
  template <class T>
  void spawn(std::string name, asio::awaitable<T> task) {
    asio::co_spawn(io_, std::move(task), [name = std::move(name)](std::exception_ptr error, auto&&...) {
      if (error) log_escaped_exception(name, error);
    });
  }
  void spawn(std::string name, asio::awaitable<void> task) {
    asio::co_spawn(io_, std::move(task), [name = std::move(name)](std::exception_ptr error) {
      if (error) log_escaped_exception(name, error);
    });
  }

  // Runs `task` on the runtime and blocks the calling thread until it completes; rethrows its exception. For the
  // main thread's start-up steps only: never call it from a worker thread.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

 private:
  AsyncRuntime(unsigned blocking_threads);
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<asio::thread_pool> blocking_;  // released, never destroyed, when a shutdown had to leave it
  std::vector<std::thread> workers_;
  bool shut_down_ = false;  // the owner's thread only
  bool pool_ended_ = true;  // the owner's thread only
};

namespace detail {
// The body run on the blocking pool. A coroutine function, not a coroutine lambda: g++ 12 loses the captures of a
// lambda coroutine handed to co_spawn (what `fn` captured by value was destroyed while still in use).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> call_on_pool(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs `fn()` on the blocking pool and resumes the awaiting coroutine on its own executor with the result.
// An exception thrown by `fn` is rethrown in the awaiting coroutine.
//
// The wait is not cancellable: blocking work cannot be stopped, so a cancellation of the awaiting coroutine is only
// recorded in its cancellation state (where its next cancellable operation finds it) and never handed to the pool.
// Handed on, it would run on the pool after the step had ended and touch the step's freed cancellation handler.
//
// A function object that owns something (a lambda capturing a shared_ptr or a string by value) must be a named
// variable: g++ 12 destroys a temporary argument of a co_await expression twice. Lambdas capturing only
// references or plain values may be written in place.
template <class F>
auto run_blocking(asio::thread_pool& pool, F&& fn) -> asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> {
  static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>,
                "run_blocking: name this function object before the co_await (see above)");
  return asio::co_spawn(pool, detail::call_on_pool(std::decay_t<F>(std::forward<F>(fn))),
                        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace orvit
