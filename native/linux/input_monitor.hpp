#pragma once
// The global input feed: the X server's raw key and button events of every master device, read on the shell's
// loop and reported through the registered input callback (translated as input_translate.hpp says). Raw events
// reach the program whichever window has the focus. Key events that the program posted itself (noted in
// posted_keys.hpp) are dropped when they come from the XTest device; other XTest input counts as the user's. No
// key is ever logged.

namespace orvit::native_linux {

// Installs the feed the first time it finds a display that lets the program watch and post input (X11, not a
// Wayland session, XTest and XInput 2.1 or later); later calls do nothing once installed. Call it on the thread
// that runs the shell's loop, before the loop runs. The feed keeps its own connection to the display for the life
// of the process. True when the feed is installed.
bool install_input_monitor() noexcept;

}  // namespace orvit::native_linux
