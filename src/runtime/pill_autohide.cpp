#include "runtime/pill_autohide.hpp"

#include <boost/asio/steady_timer.hpp>

#include "common/async_runtime.hpp"

namespace orvit {

asio::awaitable<void> pill_autohide_task(DesktopRuntime rt, std::chrono::milliseconds delay, std::uint64_t generation) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  const bool hidden = rt.state->with([&](RuntimeMutableState& s) {
    if (s.pill_generation != generation || s.pill.capturing) return false;
    s.pill.visible = false;
    return true;
  });
  if (hidden) rt.sync_overlay_windows_and_broadcast();
}

void DesktopRuntime::schedule_pill_autohide(std::chrono::milliseconds delay) const {
  const std::uint64_t generation = state->with([](RuntimeMutableState& s) { return ++s.pill_generation; });
  runtime->spawn("pill_autohide_task", pill_autohide_task(*this, delay, generation));
}

}  // namespace orvit
