#include "meetings/periodic.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvit {

namespace asio = boost::asio;

asio::awaitable<void> run_periodically(std::chrono::nanoseconds period, std::stop_token stop,
                                       std::function<asio::awaitable<void>()> tick) {
  using Clock = std::chrono::steady_clock;
  const auto step = std::chrono::duration_cast<Clock::duration>(period);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = Clock::now();
  while (!stop.stop_requested()) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next = std::max(next + step, Clock::now());
    if (stop.stop_requested()) break;
    co_await tick();
  }
}

}  // namespace orvit
