#pragma once
// The level meter loop: streams the audio levels to the pages while something shows them, and ends a hotkey
// second-tap wait that got no second tap.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "audio/capture_engine.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

struct LevelMeterTiming {
  std::chrono::milliseconds active_period{80};                          // between "levels" events while levels show
  std::chrono::milliseconds idle_period{350};                           // between polls otherwise
  std::function<std::uint64_t()> now_epoch_ms = timefmt::now_epoch_ms;  // the hotkey machine's clock
};

// The "levels" event data: {"bars": 24 numbers in slot order, "elapsedSeconds": whole seconds of the active meeting
// or null, "mic", "sys"}.
json levels_json(const LiveLevels& levels, std::optional<std::uint64_t> elapsed_seconds);

// One turn of the loop, on a runtime worker: ends an expired second-tap wait (cancelling that dictation with no
// lock held), then sends "levels" when a dictation captures, a meeting records or a meter test runs. Returns how
// long to sleep before the next turn. Takes the state and hotkey mutexes one at a time; never blocks.
std::chrono::milliseconds level_meter_turn(const DesktopRuntime& runtime, const LevelMeterTiming& timing);

// Runs turns for the life of the process, or until `stop` is requested (checked after each sleep).
boost::asio::awaitable<void> level_meter_loop(DesktopRuntime runtime, LevelMeterTiming timing = {},
                                              std::stop_token stop = {});

}  // namespace orvit
