#pragma once
// The timer of the background loops: the first tick comes at once, then one every period, until stop is asked.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <stop_token>

namespace orvit {

// Runs `tick` and waits for the next tick, for ever or until `stop` is requested. A tick that overran its period
// is followed by the next at once; the ticks missed meanwhile are not made up.
boost::asio::awaitable<void> run_periodically(std::chrono::nanoseconds period, std::stop_token stop,
                                              std::function<boost::asio::awaitable<void>()> tick);

}  // namespace orvit
