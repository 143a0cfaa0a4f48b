#pragma once
// The windowed form of the shell: the main window, the banner and pill panels and the tray item, all on the
// shell's loop with GTK on X11. It lives in a module of its own (orvit-desktop-windowed.so, with WebKitGTK and the
// tray library), which the run call loads only once GTK is up (windowed_module.hpp): a headless run never maps
// those libraries. The run call hands it every window command after the recorded ShellState has taken the change.
// Every member runs on the shell's loop thread.

#include <chrono>
#include <cstdint>
#include <string>

#include "native/linux/shell_state.hpp"

namespace orvit::native_linux {

// What the windowed shell asks of the run call that loaded it.
struct WindowedHost {
  ShellState (*state)() noexcept = nullptr;          // the recorded state (its `terminating` flag)
  ShellCallbacks (*callbacks)() noexcept = nullptr;  // the core's callbacks, read at each use
  void (*begin_graceful_quit)() noexcept = nullptr;  // see begin_graceful_quit below
  // The shell's temporary folders (the tray icon's), removed by the run call when the display is lost.
  void (*note_temporary_folder)(const char* path) noexcept = nullptr;
  void (*forget_temporary_folder)(const char* path) noexcept = nullptr;
};

class WindowedShell {
 public:
  virtual ~WindowedShell() = default;
  // Shows the main window and gives it the focus, as a user's click on it would.
  virtual void show_main_window() = 0;
  // Shows a panel at its state's size and place, raised without focus, or hides (unmaps) it.
  virtual void apply_banner(const PanelState& banner) = 0;
  virtual void apply_pill(const PanelState& pill) = 0;
  // The tray item's label; empty shows none.
  virtual void set_badge(const std::string& text) = 0;
};

// How long the shell waits after a graceful quit began for the core to ask it to quit before it ends the application
// by itself (the core's graceful shutdown takes far less). 5 s unless a test sets it. Any thread, before the run.
void set_quit_watchdog_delay(std::chrono::milliseconds delay) noexcept;

// The shell's side of the graceful quit, shared by the tray's Quit, Ctrl+Q, SIGINT, SIGTERM and SIGHUP: marks a quit in
// progress (ShellState::terminating: closing the main window then closes it for good) and tells the core (menu
// action Quit), which stops a recording safely and then asks the shell to quit (src/app/graceful_quit.hpp). If it
// has not asked when the quit watchdog delay has passed, the run ends by itself; a recording cut off then stays in
// the spool and is listed as pending at the next start. Without a core to tell, the run ends at once. Implemented
// by the run call. Shell loop only.
void begin_graceful_quit() noexcept;

}  // namespace orvit::native_linux

// The module's one entry point. Builds the windows (the main window shown and presented, the panels hidden), loads
// each page URL that is well formed (any may be null) and adds the tray item when the session has a tray. GTK must
// be up; `host` must outlive the shell. The caller owns the result (delete through the base); null on failure.
extern "C" orvit::native_linux::WindowedShell* orvit_windowed_shell_create(
    const orvit::native_linux::WindowedHost* host, const char* main_url, const char* banner_url,
    const char* pill_url) noexcept;
