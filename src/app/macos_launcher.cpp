#include "app/macos_launcher.hpp"

#include <time.h>

#include <array>

#include "app/launcher_decode.hpp"
#include "common/async_runtime.hpp"
#include "common/time.hpp"
#include "native/core/shell_cmd.hpp"

namespace orvit::ui::macos_launcher {
namespace {

using platform::macos_imp::dispatch_shell_cmd;
using platform::macos_imp::ShellCmd;

void navigate(const DesktopRuntime& rt, std::string_view page) {
  rt.events->send("navigate", dump_compact(json{{"page", page}}));
}

bool meeting_recording(const DesktopRuntime& rt) { return rt.audio->flags().meeting_recording.load(); }

asio::awaitable<void> on_input(const DesktopRuntime& rt, bool& held, const MacNativeEvent::Input& input) {
  struct Settings {
    HotkeyTrigger trigger;
    DictationTapMode tap_mode;
  };
  const Settings settings = rt.config->with([](const DesktopConfig& c) {
    return Settings{c.hotkey, c.dictation_tap_mode};
  });
  const std::uint64_t now_ms = timefmt::epoch_ms(rt.wall_clock());
  const HotkeyAction action = rt.hotkey_fsm->with([&](HotkeyFsm& machine) {
    return decode_native_input(held, machine, settings.trigger, settings.tap_mode, input, now_ms);
  });
  if (action != HotkeyAction::None) co_await rt.handle_hotkey_action(action, false);
}

asio::awaitable<void> on_menu(const DesktopRuntime& rt, std::int32_t action) {
  switch (static_cast<NativeMenuAction>(action)) {
    case NativeMenuAction::kOpenApp:
      // The shell has shown the main window already.
      if (meeting_recording(rt)) navigate(rt, "live_meeting");
      break;
    case NativeMenuAction::kToggleRecording:
      // FIXME: start or stop a meeting here once the meeting lifecycle (start_meeting_session with the title
      // menu_meeting_title, stop_and_upload_meeting) is on the runtime.
      break;
    case NativeMenuAction::kOpenHowItWorks:
      navigate(rt, "settings");
      break;
    case NativeMenuAction::kQuit:
      // FIXME: while a meeting records, await graceful_shutdown_active_meeting here once the meeting lifecycle is
      // on the runtime; until then the recording stays in the spool and is recovered at the next start.
      dispatch_shell_cmd({ShellCmd::Quit{}});
      break;
  }
  co_return;
}

}  // namespace

std::string menu_meeting_title(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  std::array<char, 16> hh_mm{};
  const std::size_t n = std::strftime(hh_mm.data(), hh_mm.size(), "%H:%M", &local);
  return "Meeting " + std::string(hh_mm.data(), n);
}

asio::awaitable<void> launcher_task(DesktopRuntime rt, NativeEventReceiver receiver) {
  bool held = false;  // a hotkey press reported as down and not yet as up
  while (std::optional<MacNativeEvent> event = co_await receiver.receive()) {
    if (const auto* input = std::get_if<MacNativeEvent::Input>(&event->value)) {
      co_await on_input(rt, held, *input);
    } else if (const auto* menu = std::get_if<MacNativeEvent::MenuAction>(&event->value)) {
      co_await on_menu(rt, menu->action);
    } else if (const auto* url = std::get_if<MacNativeEvent::OpenUrl>(&event->value)) {
      // A sign-in saves the settings file: file I/O for the blocking pool.
      co_await run_blocking(rt.runtime->blocking_pool(), [&] { rt.handle_deep_link_url(url->text); });
    }
  }
}

void launch(DesktopRuntime runtime, NativeEventReceiver receiver) {
  auto async = runtime.runtime;
  async->spawn("macos_launcher", launcher_task(std::move(runtime), std::move(receiver)));
}

}  // namespace orvit::ui::macos_launcher
