// The clipboard's text on Linux: GTK's CLIPBOARD selection, touched only on the shell's loop. A caller on another
// thread queues the read or write there and waits for its answer. A read whose owner does not answer within 500 ms
// gives no text (a hung program must not hold a dictation). What the program puts there is storable: a clipboard
// manager keeps it after the program ends (clipboard_saved.cpp stores it at quit). Without GTK (no X11 display, or the
// shell not running) and on a Wayland session (GTK then talks to XWayland, where the compositor decides what an X
// client may read, and the paste that would follow cannot reach other programs) both calls answer at once that there is
// no clipboard.

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "native/linux/clipboard_loop.hpp"
#include "native/linux/gtk_session.hpp"
#include "native/linux/shell_loop.hpp"
#include "native/linux/x11_display.hpp"
#include "orvit_native.h"

namespace orvit::native_linux {
namespace {

using ReadAnswer = LoopAnswer<std::optional<std::string>>;

// GTK hands a heap copy of the shared answer to each of its callbacks, which frees it.
using AnswerRef = std::shared_ptr<ReadAnswer>;

void on_text_received(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<AnswerRef> answer(static_cast<AnswerRef*>(data));
  if (text != nullptr && text::is_valid_utf8(text)) {
    (*answer)->give(std::string(text));
  } else {
    (*answer)->give(std::nullopt);
  }
}

gboolean on_owner_too_slow(gpointer data) {
  std::unique_ptr<AnswerRef> answer(static_cast<AnswerRef*>(data));
  (*answer)->give(std::nullopt);
  return G_SOURCE_REMOVE;
}

// Shell loop only: asks the owner for its text and bounds the wait.
void start_read(const AnswerRef& answer) {
  g_timeout_add(kOwnerAnswerLimitMs, &on_owner_too_slow, new AnswerRef(answer));
  gtk_clipboard_request_text(program_clipboard(), &on_text_received, new AnswerRef(answer));
}

std::optional<std::string> read_text() {
  if (!clipboard_usable()) return std::nullopt;
  auto answer = std::make_shared<ReadAnswer>();
  if (!queue_on_shell_loop([answer] { start_read(answer); })) return std::nullopt;
  return answer->wait(kLoopAnswerLimit).value_or(std::nullopt);
}

bool write_text(std::string text) {
  if (!clipboard_usable()) return false;
  auto answer = std::make_shared<LoopAnswer<bool>>();
  const bool queued = queue_on_shell_loop([answer, text = std::move(text)] {
    gtk_clipboard_set_text(program_clipboard(), text.data(), static_cast<gint>(text.size()));
    let_clipboard_be_stored();
    answer->give(true);
  });
  if (!queued) return false;
  return answer->wait(kLoopAnswerLimit).value_or(false);
}

char* copy_for_caller(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

GtkClipboard* program_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

bool clipboard_usable() { return gtk_session_started() && !is_wayland_session(); }

void let_clipboard_be_stored() { gtk_clipboard_set_can_store(program_clipboard(), nullptr, 0); }

}  // namespace orvit::native_linux

extern "C" {

char* orvit_macos_read_clipboard_text(void) noexcept {
  try {
    auto text = orvit::native_linux::read_text();
    return text ? orvit::native_linux::copy_for_caller(*text) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

bool orvit_macos_write_clipboard_text(const char* text) noexcept {
  if (text == nullptr || !orvit::text::is_valid_utf8(text)) return false;
  try {
    return orvit::native_linux::write_text(std::string(text));
  } catch (...) {
    return false;
  }
}

}  // extern "C"
