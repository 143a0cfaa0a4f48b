#pragma once
// GTK for the windowed shell. Windows need GTK's X11 backend: panel placement, keep-above and the focus rules are
// X11 window properties (under XWayland the windows still show; only global keys do not).

namespace orvit::native_linux {

// Initialises GTK with its X11 backend when DISPLAY names a server that GTK can open. The first call decides;
// later calls answer as it did (GTK cannot start twice). Call it on the thread that runs the shell's loop, before
// the loop runs. True when GTK is up: the shell takes its windowed form.
bool start_gtk_on_x11() noexcept;

}  // namespace orvit::native_linux
