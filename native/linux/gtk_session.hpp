#pragma once
// GTK on the shell's loop, started once by the run call before its loop runs. The windowed shell's windows, the
// panels and the tray item, and the clipboard all use it; GTK objects are touched only on that loop's thread. Only
// GDK's X11 backend is used: panel placement, keep-above and the focus rules are X11 window properties. Under
// XWayland the windows show; the global input feed and the clipboard still need an X11 session (x11_display.hpp).

namespace orvit::native_linux {

// Initialises GTK with its X11 backend when DISPLAY names an X server that GTK can open, leaving the process locale
// as it is. A display that cannot be opened is logged with its name and tried again for up to 5 s (blocking the
// caller) before the answer is false. The first call decides: later calls answer as it did (GTK cannot be
// initialised twice). Call it on the thread that runs the shell's loop. True when GTK is up: the run call then takes
// its windowed form.
bool start_gtk_session() noexcept;

// Whether GTK was started. Any thread.
bool gtk_session_started() noexcept;

}  // namespace orvit::native_linux
