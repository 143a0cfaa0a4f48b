#pragma once
// The launcher task: the core's one consumer of the shell's native events. Key, modifier and mouse input drives the
// hotkey machine and the dictation flow, menu choices the main window, recording and quit, URL events the deep-link
// sign-in.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "native/core/native_event_channel.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::ui::macos_launcher {

// Spawns the launcher task on the runtime with the runtime copy and the channel's receiving end, and returns at
// once. Start-up calls it once, before the shell runs.
void launch(DesktopRuntime runtime, NativeEventReceiver receiver);

// The task: handles the events strictly one at a time in arrival order (a slow action delays the next events) and
// ends when the channel closes. For each input event it copies the hotkey settings under the configuration mutex,
// decodes the event under the hotkey machine's mutex, and runs the resulting action after releasing both.
boost::asio::awaitable<void> launcher_task(DesktopRuntime runtime, NativeEventReceiver receiver);

}  // namespace orvit::ui::macos_launcher
