// Synthetic key events through XTest: the paste shortcut for dictated text and the media Play/Pause key.

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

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

void orvit_macos_send_media_play_pause(void) noexcept {
  auto display = orvit::native_linux::open_input_display();
  if (!display) return;
  const std::array<unsigned long, 1> keys{XF86XK_AudioPlay};
  (void)orvit::native_linux::post_key_sequence(display.get(), keys.data(), static_cast<int>(keys.size()), 0);
}

}  // extern "C"
