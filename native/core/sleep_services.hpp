#pragma once
// The core's side of the sleep notice and the sleep delay lock (orvit_native.h).

#include <functional>

namespace orvit::platform::macos_imp {

// Runs `notice` each time the system announces that it is about to sleep (after the will-sleep flag is set), on
// the shell's loop: it must not block. Replaces an earlier notice; an empty function removes it. Any thread.
void on_system_will_sleep(std::function<void()> notice) noexcept;

// Holds the system's sleep back while `held` (a meeting records) and lets go when not. Returns at once.
void hold_sleep_delay(bool held) noexcept;

}  // namespace orvit::platform::macos_imp
