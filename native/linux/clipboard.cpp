// orvit_macos_write_clipboard_text on Linux: the text is handed to the shell's loop, which owns the X11 CLIPBOARD
// selection through GTK and answers requests for it while the program runs.

#include "native/linux/clipboard.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "common/text.hpp"
#include "native/linux/shell_state.hpp"
#include "native/linux/x11_display.hpp"
#include "orvit_native.h"

namespace orvit::native_linux {
namespace {

std::atomic<bool> g_clipboard_ready{false};
constexpr auto kLoopAnswerLimit = std::chrono::seconds(2);

}  // namespace

bool start_clipboard_toolkit() noexcept {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0' || is_wayland_session()) return false;
  static const bool started = [] {
    gtk_disable_setlocale();
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  g_clipboard_ready.store(started);
  return started;
}

void stop_clipboard_toolkit() noexcept { g_clipboard_ready.store(false); }

}  // namespace orvit::native_linux

extern "C" bool orvit_macos_write_clipboard_text(const char* text) noexcept {
  try {
    if (text == nullptr || !orvit::text::is_valid_utf8(text) || !orvit::native_linux::g_clipboard_ready.load()) {
      return false;
    }
    auto taken = std::make_shared<std::promise<bool>>();
    auto answer = taken->get_future();
    const bool queued = orvit::native_linux::run_on_shell_loop([taken, copy = std::string(text)] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.c_str(), static_cast<gint>(copy.size()));
      taken->set_value(true);
    });
    // A loop that ends before it runs the work drops it, which breaks the promise: no clipboard.
    if (!queued || answer.wait_for(orvit::native_linux::kLoopAnswerLimit) != std::future_status::ready) return false;
    return answer.get();
  } catch (...) {
    return false;
  }
}
