#pragma once
// The sleep half of the route and sleep watch (sleep_watch.cpp owns it).

namespace orvit::native_linux {

// Connects to the system bus in the background and follows logind's PrepareForSleep there. The first call does it;
// later calls do nothing. Call it on the thread whose main context receives the signal (the shell's loop).
void install_sleep_watch() noexcept;

}  // namespace orvit::native_linux
