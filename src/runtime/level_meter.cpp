#include "runtime/level_meter.hpp"

#include <boost/asio/steady_timer.hpp>

#include "common/async_runtime.hpp"
#include "common/wake_signal.hpp"

namespace orvit {

json levels_json(const LiveLevels& levels, std::optional<std::uint64_t> elapsed_seconds) {
  json bars = json::array();
  for (const float bar : levels.level_bars) bars.push_back(bar);
  return json{{"bars", std::move(bars)},
              {"elapsedSeconds", elapsed_seconds ? json(*elapsed_seconds) : json(nullptr)},
              {"mic", levels.mic_level},
              {"sys", levels.system_level}};
}

std::optional<std::chrono::milliseconds> level_meter_turn(const DesktopRuntime& rt, const LevelMeterTiming& timing) {
  const CaptureFlags& flags = rt.audio->flags();
  const bool dictating = flags.dictation_capturing.load();
  const bool recording = flags.meeting_recording.load();
  const bool meter_test = rt.state->with([](const RuntimeMutableState& s) { return s.meter_test_until.has_value(); });

  struct HotkeyCheck {
    HotkeyAction expired = HotkeyAction::None;
    bool busy = false;  // not idle after the check: a tap is still being watched
  };
  const HotkeyCheck hotkey = rt.hotkey_fsm->with([&](HotkeyFsm& fsm) {
    if (fsm.state.is<HotkeyState::Idle>()) return HotkeyCheck{};
    const HotkeyAction expired = fsm.expire_second_tap_wait(timing.now_epoch_ms());
    return HotkeyCheck{expired, !fsm.state.is<HotkeyState::Idle>()};
  });
  if (hotkey.expired == HotkeyAction::CancelCapture) rt.cancel_dictation_capture();

  if (!dictating && !recording && !meter_test) {
    if (hotkey.busy) return timing.idle_period;
    return std::nullopt;
  }

  const LiveLevels levels = rt.audio->live_levels();
  const auto elapsed = rt.state->with([](const RuntimeMutableState& s) -> std::optional<std::uint64_t> {
    if (!s.active_meeting) return std::nullopt;
    return DesktopRuntime::current_meeting_elapsed_secs(s);
  });
  rt.events->send("levels", dump_compact(levels_json(levels, elapsed)));
  return timing.active_period;
}

asio::awaitable<void> level_meter_loop(DesktopRuntime rt, LevelMeterTiming timing, std::stop_token stop) {
  const std::shared_ptr<WakeSignal> wake = rt.activity_wake;
  const std::stop_callback wake_on_stop(stop, [wake] { wake->notify(); });
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop.stop_requested()) {
    // Read before the turn looks: a start after the look still ends the wait below.
    const std::uint64_t seen = wake->generation();
    if (const auto pause = level_meter_turn(rt, timing)) {
      timer.expires_after(*pause);
      co_await timer.async_wait(asio::use_awaitable);
    } else {
      co_await wake->wait(seen);
    }
  }
}

}  // namespace orvit
