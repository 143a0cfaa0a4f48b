#pragma once
// The run call's and the tests' side of the saved clipboard (clipboard_saved.cpp).

#include <cstddef>

namespace orvit::native_linux {

// How much a saved clipboard may hold in all (forms with identical bytes counted once; a form that does not fit is
// left out): 16 MiB unless a test sets it. Any thread, before the save.
void set_clipboard_save_limit(std::size_t bytes) noexcept;

// Hands what the program holds on the clipboard to the clipboard manager, if the session runs one, so that it
// outlives the program; waits for the manager's answer (GTK bounds it). Nothing without GTK or on Wayland. Shell
// loop only, once its loop has ended.
void store_clipboard_at_quit() noexcept;

}  // namespace orvit::native_linux
