#include "native/linux/posted_keys.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace orvit::native_linux {
namespace {

struct Note {
  unsigned keycode;
  bool press;
  ServerTimeMs posted_at;
};

// The most notes kept: posts are a few keys each, so more means events that never came.
constexpr std::size_t kMaxNotes = 64;

struct Notes {
  std::mutex mutex;
  std::deque<Note> items;  // oldest first
};

Notes& notes() {
  static Notes n;
  return n;
}

// Whether `t` lies in the note's window [posted_at, posted_at + lifetime], in wrapping server time.
bool within_lifetime(const Note& note, ServerTimeMs t) {
  return static_cast<ServerTimeMs>(t - note.posted_at) <= kPostedKeyNoteLifetimeMs;
}

}  // namespace

void note_posted_key(unsigned keycode, bool press, ServerTimeMs posted_at) noexcept {
  try {
    Notes& n = notes();
    std::lock_guard lock(n.mutex);
    if (n.items.size() >= kMaxNotes) n.items.pop_front();
    n.items.push_back(Note{keycode, press, posted_at});
  } catch (...) {
    // Out of memory: the event is then reported like the user's own.
  }
}

bool take_posted_key(unsigned keycode, bool press, ServerTimeMs event_time) noexcept {
  Notes& n = notes();
  std::lock_guard lock(n.mutex);
  // Events arrive in server order, so a note whose window ended before this event can match nothing later.
  // (Server time wraps; a difference under half its range is "after".)
  std::erase_if(n.items, [&](const Note& note) {
    return static_cast<std::int32_t>(event_time - note.posted_at) > static_cast<std::int32_t>(kPostedKeyNoteLifetimeMs);
  });
  const auto it = std::find_if(n.items.begin(), n.items.end(), [&](const Note& note) {
    return note.keycode == keycode && note.press == press && within_lifetime(note, event_time);
  });
  if (it == n.items.end()) return false;
  n.items.erase(it);
  return true;
}

}  // namespace orvit::native_linux
