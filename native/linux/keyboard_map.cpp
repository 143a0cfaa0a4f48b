#include "native/linux/keyboard_map.hpp"

namespace orvit::native_linux {
namespace {

// The group a key's symbols come from when the effective group is `group`: a key with fewer groups wraps, clamps
// or redirects the number as its own group information says.
int key_group(XkbDescPtr xkb, unsigned keycode, int group) {
  const int groups = XkbKeyNumGroups(xkb, keycode);
  if (group < groups) return group;
  const unsigned char info = XkbKeyGroupInfo(xkb, keycode);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return groups - 1;
    case XkbRedirectIntoRange: {
      const int redirected = XkbOutOfRangeGroupNumber(info);
      return redirected < groups ? redirected : 0;
    }
    default:
      return group % groups;
  }
}

}  // namespace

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
    // Only group switches: a state notice for every modifier press would wake the loop for nothing.
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) group_ = state.group;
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
    if (xkb_type == XkbStateNotify) {
      group_ = reinterpret_cast<const XkbStateNotifyEvent&>(event).group;
      return true;
    }
    if (xkb_type != XkbNewKeyboardNotify && xkb_type != XkbMapNotify) return false;
  }
  reload();
  return true;
}

KeySym KeyboardMap::first_level_keysym(unsigned keycode) const {
  if (!desc_) return XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), group_, 0);
  XkbDescPtr xkb = desc_.get();
  if (keycode < xkb->min_key_code || keycode > xkb->max_key_code) return NoSymbol;
  if (XkbKeyNumGroups(xkb, keycode) == 0) return NoSymbol;
  const int group = key_group(xkb, keycode, group_);
  if (XkbKeyGroupWidth(xkb, keycode, group) == 0) return NoSymbol;
  return XkbKeySymEntry(xkb, keycode, 0, group);
}

}  // namespace orvit::native_linux
