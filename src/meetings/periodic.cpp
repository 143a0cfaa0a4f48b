#include "meetings/periodic.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/wake_signal.hpp"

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

asio::awaitable<void> run_while_active(ActiveLoop loop, std::shared_ptr<WakeSignal> wake, std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const std::stop_callback wake_on_stop(stop, [wake] { wake->notify(); });
  const auto step = std::chrono::duration_cast<Clock::duration>(loop.period);
  const auto idle_step = std::chrono::duration_cast<Clock::duration>(loop.idle_period.value_or(loop.period));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = Clock::now() + step;
  auto idle_next = Clock::now() + idle_step;
  while (!stop.stop_requested()) {
    const std::uint64_t seen = wake->generation();
    if (!loop.active()) {
      std::optional<Clock::time_point> deadline;
      if (loop.idle_period) deadline = idle_next;
      const bool woken = co_await wake->wait(seen, deadline);
      if (stop.stop_requested()) break;
      if (!woken) {
        co_await loop.idle_tick();
        idle_next = Clock::now() + idle_step;
      }
      next = Clock::now() + step;
      continue;
    }
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next = std::max(next + step, Clock::now());
    if (stop.stop_requested()) break;
    co_await loop.tick();
    idle_next = Clock::now() + idle_step;
  }
}

}  // namespace orvit
