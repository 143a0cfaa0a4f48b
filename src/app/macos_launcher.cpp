#include "app/macos_launcher.hpp"

#include "app/graceful_quit.hpp"
#include "app/launcher_decode.hpp"
#include "common/async_runtime.hpp"
#include "common/time.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/workspace_tasks.hpp"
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
  // A press is timed by when it happened, not by when it is read here: events wait while an earlier action runs (a
  // capture's start), and a press the shell held back arrives late with its own time.
  const std::uint64_t now_ms = input.time_ms != 0 ? input.time_ms : timefmt::epoch_ms(rt.wall_clock());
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
    case NativeMenuAction::kToggleRecording: {
      // Decided under the lifecycle lock: a start in progress is stopped, never started twice. Named: g++ 12
      // destroys a temporary argument of a co_await expression twice. A failed start shows nothing here; the page
      // finds no meeting.
      MeetingStartRequest start{default_meeting_title(rt.wall_clock()), "Menu Bar", "", std::nullopt, false};
      if (!co_await toggle_meeting_recording(rt, std::move(start))) break;
      dispatch_shell_cmd({ShellCmd::ShowMainWindow{}});
      navigate(rt, "live_meeting");
      break;
    }
    case NativeMenuAction::kOpenHowItWorks:
      navigate(rt, "how");  // the settings view, at its permissions
      break;
    case NativeMenuAction::kQuit:
      // The tray's Quit, or a signal: the recording stays pending in the spool; the quit waits at most for a start
      // in progress, the engine stop, one metadata write and the seal of a staged backup upload.
      co_await graceful_quit(rt);
      break;
  }
  co_return;
}

}  // namespace

asio::awaitable<void> launcher_task(DesktopRuntime rt, NativeEventReceiver receiver) {
  bool held = false;  // a hotkey press reported as down and not yet as up
  while (std::optional<MacNativeEvent> event = co_await receiver.receive()) {
    if (const auto* input = std::get_if<MacNativeEvent::Input>(&event->value)) {
      co_await on_input(rt, held, *input);
    } else if (const auto* menu = std::get_if<MacNativeEvent::MenuAction>(&event->value)) {
      co_await on_menu(rt, menu->action);
    } else if (const auto* url = std::get_if<MacNativeEvent::OpenUrl>(&event->value)) {
      // A sign-in saves the settings file: file I/O for the blocking pool.
      co_await run_blocking(rt.runtime->blocking_pool(), [&] { handle_deep_link_url(rt, url->text); });
    }
  }
}

void launch(DesktopRuntime runtime, NativeEventReceiver receiver) {
  auto async = runtime.runtime;
  async->spawn("macos_launcher", launcher_task(std::move(runtime), std::move(receiver)));
}

}  // namespace orvit::ui::macos_launcher
