#pragma once
// The keyboard map as the input feed reads it: each key's symbol at its first level in the group the user has
// switched to (the layout in use where several are set up, as "us,de" with a switcher), read from the server at
// start and again whenever the map changes (another layout chosen, a keyboard plugged in), and following every
// group switch, so that what the feed decides from a key's symbol (which key is Right Alt, whether it is AltGr)
// follows the layout in use.
//
// Threads: one map belongs to one reader (the shell's loop) and its display connection.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>

namespace orvit::native_linux {

class KeyboardMap {
 public:
  // Selects the keyboard-map change and group-switch notices on `display` and reads the map and the group.
  // `display` must outlive the map.
  explicit KeyboardMap(Display* display);

  // True when `event` tells of a keyboard-map change (XKB's new-keyboard or map notice, or the core protocol's
  // MappingNotify for the keyboard: the map is read again) or of a group switch (the group is taken from it).
  bool reload_on(XEvent& event);
  // The key's first-level symbol in the current group, NoSymbol when the key has none or the map could not be read.
  KeySym first_level_keysym(unsigned keycode) const;

 private:
  struct DescFree {
    void operator()(XkbDescPtr desc) const noexcept { XkbFreeKeyboard(desc, 0, True); }
  };
  void reload();

  Display* display_;
  int xkb_event_base_ = -1;  // -1 without the XKB extension (the core map is then read through Xlib)
  int group_ = 0;            // the effective group, as XKB's state reports it
  std::unique_ptr<XkbDescRec, DescFree> desc_;
};

}  // namespace orvit::native_linux
