#pragma once
// What the clipboard's calls share (clipboard.cpp for text, clipboard_saved.cpp for a whole saved content): the
// clipboard is GTK's CLIPBOARD selection, touched only on the shell's loop; a caller on another thread queues its
// work there and waits for the answer.

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace orvit::native_linux {

// How long the clipboard's owner may take to hand over what it holds.
inline constexpr guint kOwnerAnswerLimitMs = 500;
// How long a caller waits for the loop to take up its request at all (the loop stopped, or is stuck): a generous
// bound, past the owner's limit.
inline constexpr auto kLoopAnswerLimit = std::chrono::seconds(3);

// One answer that the loop gives and a caller awaits. The first answer wins; later ones are ignored.
template <class T>
class LoopAnswer {
 public:
  void give(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return;
    value_ = std::move(value);
    cv_.notify_all();
  }
  // The answer, or nothing when none came within `limit`. One waiter: the answer is moved out to it.
  std::optional<T> wait(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return value_.has_value(); });
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// The CLIPBOARD selection. Shell loop only.
GtkClipboard* program_clipboard();

// Whether this session's clipboard is for the program to use: GTK is up and the session is not Wayland's. Any
// thread.
bool clipboard_usable();

// Marks what the program has just put on the clipboard as storable, so that a clipboard manager keeps it when the
// program ends. Shell loop only.
void let_clipboard_be_stored();

}  // namespace orvit::native_linux
