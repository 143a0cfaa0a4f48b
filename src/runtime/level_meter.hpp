#pragma once
// The level meter loop: streams the audio levels to the pages while something shows them, and ends a hotkey
// second-tap wait that got no second tap. While nothing captures, records or tests the meter and the hotkey
// machine is idle, it sleeps on the runtime's activity wake (no timer runs).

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
  std::chrono::milliseconds idle_period{350};                           // while only a second tap is awaited
  std::function<std::uint64_t()> now_epoch_ms = timefmt::now_epoch_ms;  // the hotkey machine's clock
};

// The "levels" event data: {"bars": 24 numbers in slot order, "elapsedSeconds": whole seconds of the active meeting
// or null, "mic", "sys"}.
json levels_json(const LiveLevels& levels, std::optional<std::uint64_t> elapsed_seconds);

// One turn of the loop, on a runtime worker: ends an expired second-tap wait (cancelling that dictation with no
// lock held), then sends "levels" when a dictation captures, a meeting records or a meter test runs. Returns how
// long to sleep before the next turn, or none when there is nothing to watch until something starts. Takes the
// state and hotkey mutexes one at a time; never blocks.
std::optional<std::chrono::milliseconds> level_meter_turn(const DesktopRuntime& runtime,
                                                          const LevelMeterTiming& timing);

// Runs turns for the life of the process, or until `stop` is requested. Between turns it sleeps the turn's time,
// or, when the turn found nothing to watch, until `runtime.activity_wake` is notified (a dictation capture, a
// meeting or a meter test started; a start that lands during a turn still wakes it).
boost::asio::awaitable<void> level_meter_loop(DesktopRuntime runtime, LevelMeterTiming timing = {},
                                              std::stop_token stop = {});

}  // namespace orvit
