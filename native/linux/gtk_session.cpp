#include "native/linux/gtk_session.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace orvit::native_linux {
namespace {

std::atomic<bool> g_gtk_started{false};

bool init_gtk() noexcept {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return false;  // Wayland only, or no display at all
  gdk_set_allowed_backends("x11");
  // GTK would switch the whole process to the user's locale, and the core's number formatting and parsing (JSON,
  // WAV, logs) with it.
  gtk_disable_setlocale();
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

}  // namespace

bool start_gtk_session() noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] { g_gtk_started.store(init_gtk()); });
  } catch (...) {
  }
  return g_gtk_started.load();
}

bool gtk_session_started() noexcept { return g_gtk_started.load(); }

}  // namespace orvit::native_linux
