#pragma once
// The shell's loop as the other parts of the Linux shell use it. The run call owns the loop (the GLib default main
// context, run on the process main thread); GTK, the clipboard and the input feed live on it.

#include <functional>

namespace orvit::native_linux {

// Queues `work` to run on the shell's loop after everything queued before it. False, with `work` dropped, when no
// run is in progress (it would never run). Any thread; never blocks beyond a short lock. Work queued while a run
// ends may still be dropped: whoever waits for it bounds the wait.
bool queue_on_shell_loop(std::function<void()> work) noexcept;

}  // namespace orvit::native_linux
