#pragma once
// The windowed form of the shell: the main window, the banner and pill panels and the tray item, all on the
// shell's loop with GTK on X11. The run call creates it once GTK is up and hands it every window command after the
// recorded ShellState has taken the change. Every member runs on the shell's loop thread.

#include <chrono>
#include <memory>
#include <string>

#include "native/linux/shell_state.hpp"

namespace orvit::native_linux {

class WindowedShell {
 public:
  // Builds the windows (the main window shown and presented, the panels hidden), loads each page URL that is well
  // formed (any may be null) and adds the tray item when the session has a tray. GTK must be up.
  static std::unique_ptr<WindowedShell> create(const char* main_url, const char* banner_url, const char* pill_url);
  ~WindowedShell();
  WindowedShell(const WindowedShell&) = delete;
  WindowedShell& operator=(const WindowedShell&) = delete;

  // Shows the main window and gives it the focus, as a user's click on it would.
  void show_main_window();
  // Shows a panel at its state's size and place, raised without focus, or hides (unmaps) it.
  void apply_banner(const PanelState& banner);
  void apply_pill(const PanelState& pill);
  // The tray item's label; empty shows none.
  void set_badge(const std::string& text);

  struct Parts;

 private:
  explicit WindowedShell(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// How long the shell waits after a menu Quit for the core to ask it to quit before it ends the application by
// itself (the core's graceful shutdown takes far less). 5 s unless a test sets it. Any thread, before the run.
void set_quit_watchdog_delay(std::chrono::milliseconds delay) noexcept;

// Marks a quit in progress (ShellState::terminating) while the run goes on: closing the main window then closes
// it for good. Implemented by the run call. Shell loop only.
void note_quit_in_progress() noexcept;

}  // namespace orvit::native_linux
