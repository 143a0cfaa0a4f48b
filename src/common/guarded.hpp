#pragma once
// Guarded<T>: a value behind a short std::mutex, reachable only inside `with(fn)`. The callback runs with the
// mutex held and must be a plain (non-coroutine) callable, so no lock is ever held across a wait; returning an
// awaitable from it is refused at compile time. Copy what you need out of the callback and act outside it.
//
// Debug builds check the lock order per thread: a Guarded of some rank may not be taken while another ranked
// Guarded is held on the same thread, except the call detector while the state is held, and the configuration,
// the state or an `kOther` leaf while the overlay sync is held (the sync is always the outermost). Re-entry and
// any other nesting abort with a message naming both ranks.

#include <mutex>
#include <type_traits>
#include <utility>

namespace boost::asio {
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace orvit {

enum class LockRank {
  kOverlaySync,  // serializes overlay syncs from snapshot to send; taken before everything else
  kLocalUiPort,
  kConfig,
  kState,
  kCallDetector,
  kHotkeyFsm,
  kOther,
};

namespace lock_order {
// Records that the current thread takes / releases a lock of `rank`; aborts on a forbidden nesting. No-ops in
// release builds.
void acquire(LockRank rank);
void release(LockRank rank);
// Whether the current thread holds a lock of `rank` (always false in release builds).
bool holds(LockRank rank);
}  // namespace lock_order

namespace detail {
template <class T>
struct is_asio_awaitable : std::false_type {};
template <class T, class E>
struct is_asio_awaitable<boost::asio::awaitable<T, E>> : std::true_type {};
}  // namespace detail

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(LockRank rank, Args&&... args) : rank_(rank), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn(value)` with the mutex held and returns what it returns. Blocks only for the other holders' brief
  // critical sections.
  template <class F>
  decltype(auto) with(F&& fn) {
    using R = std::invoke_result_t<F, T&>;
    static_assert(!detail::is_asio_awaitable<std::remove_cvref_t<R>>::value,
                  "a Guarded callback must not be a coroutine: the lock would be released before it runs");
    Hold hold(*this);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    using R = std::invoke_result_t<F, const T&>;
    static_assert(!detail::is_asio_awaitable<std::remove_cvref_t<R>>::value,
                  "a Guarded callback must not be a coroutine: the lock would be released before it runs");
    Hold hold(*this);
    return std::forward<F>(fn)(value_);
  }

  // A copy of the value, taken under the mutex.
  T copy() const {
    return with([](const T& v) { return v; });
  }

 private:
  struct Hold {
    explicit Hold(const Guarded& g) : g_(g) {
      lock_order::acquire(g_.rank_);
      g_.mutex_.lock();
    }
    ~Hold() {
      g_.mutex_.unlock();
      lock_order::release(g_.rank_);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    const Guarded& g_;
  };

  const LockRank rank_;
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace orvit
