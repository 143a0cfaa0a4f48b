#pragma once
// The timers of the background loops: `run_periodically` ticks for ever (the first tick at once, then one every
// period); `run_while_active` ticks only while something is going on and otherwise sleeps until woken.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace orvit {

class WakeSignal;

// Runs `tick` and waits for the next tick, for ever or until `stop` is requested. A tick that overran its period
// is followed by the next at once; the ticks missed meanwhile are not made up.
boost::asio::awaitable<void> run_periodically(std::chrono::nanoseconds period, std::stop_token stop,
                                              std::function<boost::asio::awaitable<void>()> tick);

// A loop that works only while `active()` holds (e.g. a meeting records).
struct ActiveLoop {
  std::chrono::nanoseconds period{};                   // between ticks while active
  std::function<bool()> active;                        // looked at before each tick and each sleep
  std::function<boost::asio::awaitable<void>()> tick;  // while active
  // While not active: `idle_tick` every `idle_period`, counted from the end of the last activity or idle tick.
  std::optional<std::chrono::nanoseconds> idle_period;
  std::function<boost::asio::awaitable<void>()> idle_tick;
};

// While `loop.active()` holds, runs `loop.tick` every period (as run_periodically does). Otherwise it sleeps on
// `wake` (and wakes for the idle ticks only): once woken and active, the first tick comes one period later. The
// generation of `wake` is read before `active()`, so a start notified after that look is never missed. Ends when
// `stop` is requested (which wakes it).
boost::asio::awaitable<void> run_while_active(ActiveLoop loop, std::shared_ptr<WakeSignal> wake, std::stop_token stop);

}  // namespace orvit
