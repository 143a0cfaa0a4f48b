#include "meetings/meeting_timing.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvit {

namespace asio = boost::asio;

asio::awaitable<bool> steady_sleep(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

MeetingTimingPtr default_meeting_timing() {
  auto timing = std::make_shared<MeetingTiming>();
  timing->sleep = steady_sleep;
  return timing;
}

}  // namespace orvit
