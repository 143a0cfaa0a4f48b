#include "native/linux/input_monitor.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "native/linux/altgr_hold_back.hpp"
#include "native/linux/held_modifiers.hpp"
#include "native/linux/input_translate.hpp"
#include "native/linux/keyboard_map.hpp"
#include "native/linux/posted_keys.hpp"
#include "native/linux/shell_state.hpp"
#include "native/linux/x11_display.hpp"

namespace orvit::native_linux {
namespace {

// The feed's state. Lives for the rest of the process once installed (its display connection too): the loop may
// dispatch its source until the process ends.
struct InputMonitor {
  DisplayPtr display;
  int xi_opcode = 0;
  int xtest_keyboard = -1;            // the XTest slave keyboard's device id, -1 when the server has none
  std::optional<KeyboardMap> keymap;  // on `display`
  InputTranslator translator;
  AltGrHoldBack hold_back;
  guint hold_back_timer = 0;  // the running span's source on the shell's loop, 0 when none runs
};

InputMonitor* g_monitor = nullptr;

// The device id of the server's XTest keyboard (the slave keyboard whose name says XTEST).
int find_xtest_keyboard(Display* display) {
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i) {
    if (devices[i].use == XISlaveKeyboard && devices[i].name != nullptr && std::strstr(devices[i].name, "XTEST")) {
      found = devices[i].deviceid;
    }
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return found;
}

void select_raw_events(Display* display) {
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawKeyPress);
  XISetMask(mask, XI_RawKeyRelease);
  XISetMask(mask, XI_RawButtonPress);
  XISetMask(mask, XI_RawButtonRelease);
  XIEventMask event_mask{XIAllMasterDevices, static_cast<int>(sizeof(mask)), mask};
  XISelectEvents(display, DefaultRootWindow(display), &event_mask, 1);
  XSync(display, False);
}

void report(const ShellInputEvent& event) {
  const auto input = registered_callbacks().input;
  if (input != nullptr) input(event.kind, event.code, event.modifier_flags, event.time_ms);
}

gboolean on_hold_back_expired(gpointer data) {
  auto& m = *static_cast<InputMonitor*>(data);
  m.hold_back_timer = 0;
  if (auto held = m.hold_back.expire()) report(*held);
  return G_SOURCE_REMOVE;
}

// Reports a key's event through the AltGr hold-back (altgr_hold_back.hpp), running its timer on the shell's loop.
void report_key(InputMonitor& m, const ShellInputEvent& event, bool key_is_altgr) {
  const AltGrHoldBack::Outcome out = m.hold_back.on_event(event, key_is_altgr);
  if (out.disarm_timer && m.hold_back_timer != 0) {
    g_source_remove(m.hold_back_timer);
    m.hold_back_timer = 0;
  }
  if (out.arm_timer) m.hold_back_timer = g_timeout_add(kAltGrHoldBackMs, &on_hold_back_expired, &m);
  for (std::size_t i = 0; i < out.count; ++i) report(out.events[i]);
}

// The server's time stamp of an event as Unix epoch ms. A local X server stamps events with the monotonic clock in
// ms (wrapping at 32 bits), so the event's age is that clock now less the stamp; a stamp that does not fit (a remote
// server, another clock) counts as now.
std::uint64_t event_epoch_ms(Time server_time) {
  constexpr std::uint32_t kMaxAgeMs = 60'000;
  timespec mono{};
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  const auto mono_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(mono.tv_sec) * 1000u +
                                                  static_cast<std::uint64_t>(mono.tv_nsec) / 1'000'000u);
  const std::uint32_t age_ms = mono_ms - static_cast<std::uint32_t>(server_time);
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  return age_ms <= kMaxAgeMs && age_ms <= now_ms ? now_ms - age_ms : now_ms;
}

void handle_raw_event(InputMonitor& m, const XIRawEvent& raw) {
  const bool press = raw.evtype == XI_RawKeyPress || raw.evtype == XI_RawButtonPress;
  if (raw.evtype == XI_RawKeyPress || raw.evtype == XI_RawKeyRelease) {
    if ((raw.flags & XIKeyRepeat) != 0) return;
    const auto keycode = static_cast<unsigned>(raw.detail);
    if (raw.sourceid == m.xtest_keyboard && take_posted_key(keycode, press, static_cast<ServerTimeMs>(raw.time))) {
      return;
    }
    const KeySym keysym = m.keymap->first_level_keysym(keycode);
    if (auto event = m.translator.on_key(keycode, keysym, press)) {
      publish_held_modifiers(m.translator.held_flags());
      event->time_ms = event_epoch_ms(raw.time);
      report_key(m, *event, keysym == XK_ISO_Level3_Shift);
    }
    return;
  }
  if (auto event = m.translator.on_button(static_cast<unsigned>(raw.detail), press)) {
    event->time_ms = event_epoch_ms(raw.time);
    report(*event);
  }
}

// Runs on the shell's loop whenever the connection has data: handles every event Xlib holds.
gboolean on_display_readable(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  auto& m = *static_cast<InputMonitor*>(data);
  Display* display = m.display.get();
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (m.keymap->reload_on(event)) continue;
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != m.xi_opcode) continue;
    if (!XGetEventData(display, &cookie)) continue;
    switch (cookie.evtype) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
      case XI_RawButtonPress:
      case XI_RawButtonRelease:
        handle_raw_event(m, *static_cast<const XIRawEvent*>(cookie.data));
        break;
      default:
        break;
    }
    XFreeEventData(display, &cookie);
  }
  return G_SOURCE_CONTINUE;
}

bool install() {
  DisplayPtr display = open_input_display();
  if (!display || !has_input_extensions(display.get())) return false;
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event_base, &error_base)) return false;
  auto monitor = std::make_unique<InputMonitor>();
  monitor->xi_opcode = opcode;
  monitor->xtest_keyboard = find_xtest_keyboard(display.get());
  select_raw_events(display.get());
  monitor->keymap.emplace(display.get());
  const int fd = ConnectionNumber(display.get());
  monitor->display = std::move(display);
  g_monitor = monitor.release();
  g_unix_fd_add(fd, G_IO_IN, &on_display_readable, g_monitor);
  // Events may already wait in Xlib's queue, where the descriptor does not show them.
  g_idle_add(
      [](gpointer data) -> gboolean {
        on_display_readable(0, G_IO_IN, data);
        return G_SOURCE_REMOVE;
      },
      g_monitor);
  return true;
}

}  // namespace

bool install_input_monitor() noexcept {
  static std::mutex mutex;
  try {
    std::lock_guard lock(mutex);
    if (g_monitor != nullptr) return true;
    return install();
  } catch (...) {
    return false;
  }
}

}  // namespace orvit::native_linux
