// Synthetic key events through XTest: the paste shortcut for dictated text and the media Play/Pause key; the wait
// for the user's modifiers to be released before a paste.

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>

#include "native/linux/held_modifiers.hpp"
#include "native/linux/x11_display.hpp"
#include "orvit_native.h"

namespace {

// How long the V key is held before it is released, as the paste shortcut has always done.
constexpr unsigned long kPasteHoldMs = 14;

}  // namespace

extern "C" {

bool orvit_macos_post_paste_shortcut(void) noexcept {
  auto display = orvit::native_linux::open_input_display();
  if (!display) return false;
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
