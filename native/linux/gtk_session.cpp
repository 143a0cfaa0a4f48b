#include "native/linux/gtk_session.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace orvit::native_linux {
namespace {

std::atomic<bool> g_gtk_started{false};

// How long a windowed start keeps trying to reach its display: an X server that is still starting, or too busy to
// answer at once, comes up within it.
constexpr auto kDisplayRetryFor = std::chrono::seconds(5);
constexpr auto kFirstRetryDelay = std::chrono::milliseconds(100);
constexpr auto kLongestRetryDelay = std::chrono::milliseconds(1000);

bool init_gtk() noexcept {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return false;  // Wayland only, or no display at all
  gdk_set_allowed_backends("x11");
  // GTK would switch the whole process to the user's locale, and the core's number formatting and parsing (JSON,
  // WAV, logs) with it.
  gtk_disable_setlocale();
  // A failed start leaves GTK able to try the display again (its arguments are taken once, the display each time).
  const auto give_up_at = std::chrono::steady_clock::now() + kDisplayRetryFor;
  auto delay = kFirstRetryDelay;
  for (int attempt = 1;; ++attempt) {
    if (gtk_init_check(nullptr, nullptr) != FALSE) {
      if (attempt > 1) spdlog::info("The display {} opened at attempt {}; the windows show", display, attempt);
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up_at) {
      spdlog::warn(
          "The display {} could not be opened for 5 s; running without windows (the main page's address "
          "is written to standard output)",
          display);
      return false;
    }
    if (attempt == 1) {
      spdlog::warn(
          "The display {} could not be opened (the X server did not answer or refused the connection); "
          "trying again for up to 5 s",
          display);
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(delay, give_up_at - now));
    delay = std::min(delay * 2, kLongestRetryDelay);
  }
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
