// Synthetic key events through XTest: the paste shortcut for dictated text and the media Play/Pause key; the wait
// for the user's modifiers to be released before a paste, and the paste's own last look at them.

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>

#include "native/linux/held_modifiers.hpp"
#include "native/linux/x11_display.hpp"
#include "orvit_native.h"

namespace {

// How long the V key is held before it is released, as the paste shortcut has always done.
constexpr unsigned long kPasteHoldMs = 14;

// Whether the server holds a modifier down now (Shift, Control, Alt, Super, AltGr and the like; not the Caps Lock
// or Num Lock that stay on), read on the connection that is about to post: a modifier the user pressed after the
// wait for the modifiers would otherwise join the paste (Ctrl+Shift+V in the user's window).
bool modifier_held_now(Display* display) {
  constexpr unsigned kHeldMask = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  // The mask comes back even when the pointer is on another screen (the call's false answer).
  (void)XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
  return (mask & kHeldMask) != 0;
}

}  // namespace

extern "C" {

bool orvit_macos_post_paste_shortcut(void) noexcept {
  auto display = orvit::native_linux::open_input_display();
  if (!display || modifier_held_now(display.get())) return false;
  const std::array<unsigned long, 2> keys{XK_Control_L, XK_v};
  return orvit::native_linux::post_key_sequence(display.get(), keys.data(), static_cast<int>(keys.size()),
                                                kPasteHoldMs);
}

bool orvit_macos_wait_modifiers_released(uint32_t limit_ms) noexcept {
  return orvit::native_linux::wait_until_no_modifier_held(std::chrono::milliseconds(limit_ms));
}

void orvit_macos_send_media_play_pause(void) noexcept {
  auto display = orvit::native_linux::open_input_display();
  if (!display) return;
  const std::array<unsigned long, 1> keys{XF86XK_AudioPlay};
  (void)orvit::native_linux::post_key_sequence(display.get(), keys.data(), static_cast<int>(keys.size()), 0);
}

}  // extern "C"
