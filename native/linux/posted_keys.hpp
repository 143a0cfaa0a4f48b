#pragma once
// Notes of the key events the program posts itself through XTest (the paste shortcut, the media key), so that the
// input feed can tell them from the user's own input. Without them the media key sent when a dictation starts
// would reach the launcher as "another key while the hotkey is held" and cancel that very dictation.
//
// A note carries the display server's time just before the post, and matches only an event of that key and
// direction stamped from then to one second later: so the user's own press of the same key that the feed reads
// late (after the post) is still the user's, and a post whose events never come is forgotten.
//
// Threads: any; one short internal lock.

#include <cstdint>

namespace orvit::native_linux {

// Display server time in milliseconds, as X stamps its events (wraps around after 2^32 ms).
using ServerTimeMs = std::uint32_t;

// How long after its post a note matches.
inline constexpr ServerTimeMs kPostedKeyNoteLifetimeMs = 1000;

// Notes one key event (X key code, press or release) about to be posted; `posted_at` is the server's time read
// just before posting.
void note_posted_key(unsigned keycode, bool press, ServerTimeMs posted_at) noexcept;

// True, consuming the note, when a note matches the event stamped `event_time`: the event was the program's own.
// Notes past their lifetime at `event_time` are dropped on the way.
bool take_posted_key(unsigned keycode, bool press, ServerTimeMs event_time) noexcept;

}  // namespace orvit::native_linux
