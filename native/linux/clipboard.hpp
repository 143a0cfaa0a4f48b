#pragma once
// The desktop clipboard of the shell: GTK's CLIPBOARD selection on an X11 display, touched only on the shell's
// loop thread.

namespace orvit::native_linux {

// Starts the toolkit for the clipboard on the calling thread (the shell's, before its loop runs) when an X11
// display is reachable and the session is not Wayland. Returns whether the clipboard is available. GTK keeps the
// process locale as it is.
bool start_clipboard_toolkit() noexcept;

// Marks the clipboard unavailable (the shell's loop has ended).
void stop_clipboard_toolkit() noexcept;

}  // namespace orvit::native_linux
