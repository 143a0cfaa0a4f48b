#pragma once
// The delayed hide of the pill panel after a dictation outcome.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "runtime/desktop_runtime.hpp"

namespace orvit {

// Sleeps `delay`, then hides the pill when the pill generation still equals `generation` and the pill is not
// capturing, and syncs when it did. Spawned by DesktopRuntime::schedule_pill_autohide.
boost::asio::awaitable<void> pill_autohide_task(DesktopRuntime runtime, std::chrono::milliseconds delay,
                                                std::uint64_t generation);

}  // namespace orvit
