#include "native/linux/keyboard_map.hpp"

namespace orvit::native_linux {

KeyboardMap::KeyboardMap(Display* display) : display_(display) {
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &event_base, &error_base, &major, &minor)) {
    xkb_event_base_ = event_base;
    const unsigned long mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, mask, mask);
  }
  reload();
}

void KeyboardMap::reload() {
  desc_.reset(xkb_event_base_ < 0 ? nullptr : XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
}

bool KeyboardMap::reload_on(XEvent& event) {
  if (event.type == MappingNotify) {
    if (event.xmapping.request != MappingKeyboard && event.xmapping.request != MappingModifier) return false;
    XRefreshKeyboardMapping(&event.xmapping);
  } else if (xkb_event_base_ < 0 || event.type != xkb_event_base_) {
    return false;
  } else {
    const int xkb_type = reinterpret_cast<const XkbAnyEvent&>(event).xkb_type;
    if (xkb_type != XkbNewKeyboardNotify && xkb_type != XkbMapNotify) return false;
  }
  reload();
  return true;
}

KeySym KeyboardMap::first_level_keysym(unsigned keycode) const {
  if (!desc_) return XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0);
  XkbDescPtr xkb = desc_.get();
  if (keycode < xkb->min_key_code || keycode > xkb->max_key_code) return NoSymbol;
  if (XkbKeyNumGroups(xkb, keycode) == 0 || XkbKeyGroupWidth(xkb, keycode, 0) == 0) return NoSymbol;
  return XkbKeySymEntry(xkb, keycode, 0, 0);
}

}  // namespace orvit::native_linux
