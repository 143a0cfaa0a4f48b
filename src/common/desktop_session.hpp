#pragma once
// What kind of desktop session the program runs in, from the environment the session manager sets. Reads only
// environment variables; any thread.

namespace orvit::desktop_session {

// A Wayland session: WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE is "wayland". X clients there (XWayland) get
// no global input and no synthetic events.
bool is_wayland() noexcept;

// DISPLAY names an X server (it may still fail to open).
bool has_x_display() noexcept;

}  // namespace orvit::desktop_session
