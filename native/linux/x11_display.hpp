#pragma once
// Short-lived connections to the X11 display. Each service call opens its own connection and closes it before it
// returns, so no connection is shared between threads (libX11 1.8 initialises its own locking).

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <memory>

namespace orvit::native_linux {

struct DisplayCloser {
  void operator()(Display* display) const noexcept {
    if (display != nullptr) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// True on a Wayland session: X11 clients there (XWayland) cannot watch or inject input for other programs.
bool is_wayland_session() noexcept;

// The display named by DISPLAY, or null when DISPLAY is unset or empty, on a Wayland session, or when the display
// cannot be reached. Blocks for the connection set-up.
DisplayPtr open_input_display() noexcept;

struct XcbConnectionCloser {
  void operator()(xcb_connection_t* connection) const noexcept {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};
using XcbConnectionPtr = std::unique_ptr<xcb_connection_t, XcbConnectionCloser>;

// The same display over XCB, for queries about other programs' windows: there every request's error comes back
// with its reply and no process-wide error handler is involved. Null under the same conditions as
// open_input_display; `screen` receives the default screen's number.
XcbConnectionPtr open_query_display(int& screen) noexcept;

// True when the display has XTest and XInput 2.1 or later.
bool has_input_extensions(Display* display) noexcept;

// The display server's current time in milliseconds (as it stamps events), read with one round trip: a property
// change on a window of our own, whose notice carries the time. 0 when it cannot be read.
unsigned long server_time_now(Display* display) noexcept;

// Presses the keys in order and releases them in reverse order through XTest; a key is released even when a later
// one could not be pressed. `hold_ms` is how long the server waits before the first release. True only when every
// key had a key code and every event was accepted; the connection is synced before it returns. Every event is
// noted as the program's own first, with the server's time before the post (posted_keys.hpp), so the input feed
// does not report it.
bool post_key_sequence(Display* display, const unsigned long* keysyms, int count, unsigned long hold_ms) noexcept;

}  // namespace orvit::native_linux
