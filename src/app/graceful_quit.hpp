#pragma once
// The graceful quit: the one way the program ends on purpose. The shell starts it for the tray's Quit, Ctrl+Q,
// SIGINT and SIGTERM alike (native/linux/shell_windows.hpp, begin_graceful_quit), and it reaches the core as the menu
// action Quit, which the launcher hands here.

#include <boost/asio/awaitable.hpp>

#include "runtime/desktop_runtime.hpp"

namespace orvit {

// Stops a recording in progress and keeps it pending in the spool, its staged backup upload sealed within its limit
// (graceful_shutdown_active_meeting; a start still running finishes first and is stopped too), then asks the shell to
// quit. Before the lifecycle lock is let go, the runtime is marked as quitting: nothing starts after the quit's stop.
// The shell's watchdog ends the run should this take too long.
boost::asio::awaitable<void> graceful_quit(DesktopRuntime runtime);

}  // namespace orvit
