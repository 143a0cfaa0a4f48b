#pragma once
// GTK on the shell's loop. The run call starts it, before its loop runs, when the session has an X11 display; the
// clipboard uses it now and the windowed shell will add its windows to the same loop. GTK objects are touched only
// on that loop's thread.

namespace orvit::native_linux {

// Initialises GTK with its X11 backend when DISPLAY is set, the session is not a Wayland session and the display
// can be opened. The first call decides: later calls answer as it did (GTK cannot be initialised twice). Call it
// on the thread that runs the shell's loop. True when GTK is up.
bool start_gtk_session() noexcept;

// Whether GTK was started. Any thread.
bool gtk_session_started() noexcept;

}  // namespace orvit::native_linux
