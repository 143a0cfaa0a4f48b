#include "native/linux/x11_display.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <vector>

#include "common/desktop_session.hpp"
#include "native/linux/posted_keys.hpp"

namespace orvit::native_linux {

bool is_wayland_session() noexcept { return desktop_session::is_wayland(); }

DisplayPtr open_input_display() noexcept {
  if (!desktop_session::has_x_display() || is_wayland_session()) return nullptr;
  return DisplayPtr(XOpenDisplay(nullptr));
}

XcbConnectionPtr open_query_display(int& screen) noexcept {
  if (!desktop_session::has_x_display() || is_wayland_session()) return nullptr;
  XcbConnectionPtr connection(xcb_connect(nullptr, &screen));
  // xcb_connect never returns null: a failed connection is an object in the error state.
  if (xcb_connection_has_error(connection.get()) != 0) return nullptr;
  return connection;
}

bool has_input_extensions(Display* display) noexcept {
  if (display == nullptr) return false;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;
  int opcode = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) return false;
  // Raw events on the root window, which the input feed reads, came with XInput 2.1.
  int xi_major = 2;
  int xi_minor = 2;
  return XIQueryVersion(display, &xi_major, &xi_minor) == Success && (xi_major > 2 || (xi_major == 2 && xi_minor >= 1));
}

unsigned long server_time_now(Display* display) noexcept {
  if (display == nullptr) return 0;
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                      CopyFromParent, CWEventMask, &attributes);
  const Atom property = XInternAtom(display, "ORVIT_TIME_PROBE", False);
  const unsigned char nothing = 0;
  XChangeProperty(display, window, property, XA_STRING, 8, PropModeAppend, &nothing, 0);
  XEvent event;
  XWindowEvent(display, window, PropertyChangeMask, &event);
  XDestroyWindow(display, window);
  return event.xproperty.time;
}

bool post_key_sequence(Display* display, const unsigned long* keysyms, int count, unsigned long hold_ms) noexcept {
  if (display == nullptr || count <= 0) return false;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;

  const auto posted_at = static_cast<ServerTimeMs>(server_time_now(display));
  bool ok = true;
  std::vector<KeyCode> pressed;
  try {
    pressed.reserve(static_cast<std::size_t>(count));
  } catch (...) {
    return false;
  }
  for (int i = 0; i < count && ok; ++i) {
    const KeyCode code = XKeysymToKeycode(display, keysyms[i]);
    if (code != 0) note_posted_key(code, true, posted_at);
    if (code == 0 || !XTestFakeKeyEvent(display, code, True, CurrentTime)) {
      ok = false;
      break;
    }
    pressed.push_back(code);
  }
  // Release in reverse order, so no key stays down whatever happened above.
  unsigned long delay = hold_ms;
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    note_posted_key(*it, false, posted_at);
    if (!XTestFakeKeyEvent(display, *it, False, delay)) ok = false;
    delay = CurrentTime;
  }
  XSync(display, False);
  return ok;
}

}  // namespace orvit::native_linux
