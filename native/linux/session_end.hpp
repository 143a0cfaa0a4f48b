#pragma once
// How the program ends when its desktop session goes away under it. Losing the X display: GTK cannot go on, and
// Xlib ends the process once its I/O error handler returns, so the handler installed here never returns: it tells
// the core as the tray's Quit does (the core stops a recording, keeping it in the spool, and then asks the shell to
// quit), waits for that request at most the quit watchdog's delay, removes the program's temporary files and ends
// the process with status 0, all on the calling thread and without GTK. Losing the session bus: GLib would end the
// process (its shared connection raises SIGTERM when it closes); the program's shared connection is kept open on
// close instead, so a bus that goes away only takes the tray item and the notifications with it.

#include <chrono>

namespace orvit::native_linux {

// Installs the X I/O error handler for every display connection of the process. Call it after GTK has opened its
// display (GTK installs its own handler then, which ends the process with status 1). Shell loop only.
void install_display_loss_handler() noexcept;

// Keeps the process running when the shared session-bus connection closes: connects it (once) and turns GLib's
// exit-on-close off. Blocks for the connection set-up the first time; without a session bus it does nothing. Any
// thread; call it before anything else of the process uses the shared connection (the tray item, notifications).
void keep_running_without_session_bus() noexcept;

// Notes that the core asked the shell to quit (orvit_macos_quit_app). Any thread, lock-free for the caller.
void note_quit_requested() noexcept;

// How long the display-loss handler waits for the core; the quit watchdog's delay (5 s unless a test sets it).
void set_display_loss_wait(std::chrono::milliseconds wait) noexcept;

// The program's temporary folders, removed with their content when the display is lost (otherwise their owners
// remove them). Any thread.
void note_temporary_folder(const char* path) noexcept;
void forget_temporary_folder(const char* path) noexcept;

}  // namespace orvit::native_linux
