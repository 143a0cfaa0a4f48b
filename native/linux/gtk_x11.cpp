#include "native/linux/gtk_x11.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

namespace orvit::native_linux {

bool start_gtk_on_x11() noexcept {
  static std::once_flag once;
  static bool started = false;
  try {
    std::call_once(once, [] {
      const char* display = std::getenv("DISPLAY");
      if (display == nullptr || display[0] == '\0') return;  // Wayland only, or no display at all
      gdk_set_allowed_backends("x11");
      // GTK would switch the whole process to the user's locale, and with it the core's number formatting and
      // parsing (JSON, WAV, logs).
      gtk_disable_setlocale();
      started = gtk_init_check(nullptr, nullptr) != FALSE;
    });
  } catch (...) {
  }
  return started;
}

}  // namespace orvit::native_linux
