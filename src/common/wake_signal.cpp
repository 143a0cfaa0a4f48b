#include "common/wake_signal.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace orvit {

namespace asio = boost::asio;

// One suspended wait: `notify` puts one item in its one-slot channel (kept when the receive has not begun yet).
struct WakeSignal::Waiter {
  explicit Waiter(asio::any_io_executor executor) : channel(std::move(executor), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

std::uint64_t WakeSignal::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void WakeSignal::notify() {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    woken.swap(waiters_);
  }
  for (const auto& waiter : woken) waiter->channel.try_send(boost::system::error_code{});
}

std::size_t WakeSignal::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

asio::awaitable<bool> WakeSignal::wait(std::uint64_t seen, std::optional<Clock::time_point> deadline) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (generation_ != seen) co_return true;
    waiters_.push_back(waiter);
  }
  bool woken = true;
  if (deadline) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
    auto first = co_await (waiter->channel.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    woken = first.index() == 0;
  } else {
    co_await waiter->channel.async_receive(asio::use_awaitable);
  }
  std::lock_guard lock(mutex_);
  std::erase(waiters_, waiter);
  // A notify that raced the deadline still counts: the caller looks again either way.
  co_return woken || generation_ != seen;
}

}  // namespace orvit
