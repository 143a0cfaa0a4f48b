#pragma once
// WakeSignal: lets a background loop sleep while it has nothing to do, and wakes it when something it watches may
// have started. The starter changes its state first, then calls `notify`; the loop reads `generation()` before it
// looks at that state and passes it to `wait`, so a notify that comes after the look, even before the wait
// begins, ends the wait at once: no start is lost. A notify wakes every waiter; each looks again and may sleep on.
//
// Thread-safe; `notify` never waits. `wait` suspends the calling coroutine only.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvit {

class WakeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts the notifies so far.
  std::uint64_t generation() const;

  // Wakes every waiter, and every later `wait` given an earlier generation.
  void notify();

  // Returns true once the generation differs from `seen` (at once when it already does), or false at `deadline`
  // when one is given and comes first.
  boost::asio::awaitable<bool> wait(std::uint64_t seen, std::optional<Clock::time_point> deadline = std::nullopt);

  // How many `wait` calls are suspended right now.
  std::size_t waiting() const;

 private:
  struct Waiter;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace orvit
