#pragma once
// The modifier keys the user holds, as the input feed last saw them, for callers that must not act while one is
// held (the paste: Ctrl+Alt still down from the dictation chord would turn Ctrl+V into Ctrl+Alt+V).
//
// Threads: the feed publishes on the shell's loop; waiters block on any other thread. One short internal lock.

#include <chrono>
#include <cstdint>

namespace orvit::native_linux {

// The feed's modifier flags after each key event (input_translate.hpp's flags; 0 when none is held).
void publish_held_modifiers(std::uint64_t flags) noexcept;

// Blocks until no modifier is held or `limit` has passed; true when none is held. True at once while the feed has
// never published (no feed, or no key seen yet).
bool wait_until_no_modifier_held(std::chrono::milliseconds limit) noexcept;

}  // namespace orvit::native_linux
