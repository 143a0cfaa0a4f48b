#pragma once
// What the shell shows, as the window commands left it. The headless shell keeps only this state; the windowed
// shell applies the same rules to its windows. Readable from any thread (tests, the windowed shell).

#include <cstdint>
#include <string>

#include "orvit_native.h"

namespace orvit::native_linux {

struct PanelState {
  bool visible = false;
  double width = 0;  // points, after the size rules
  double height = 0;
  friend bool operator==(const PanelState&, const PanelState&) = default;
};

struct ShellState {
  bool running = false;                 // inside orvit_macos_run_app_shell's loop, until a quit
  bool terminating = false;             // a quit was asked for (menu Quit, command or signal)
  std::uint64_t main_window_shows = 0;  // show-main-window commands applied during the current run
  PanelState banner{false, 296, 54};
  PanelState pill{false, 360, 68};
  std::string badge;
  bool minimize_on_close = false;
  friend bool operator==(const ShellState&, const ShellState&) = default;
};

// A copy of the current state.
ShellState shell_state() noexcept;

struct ShellCallbacks {
  orvit_macos_input_event_callback input = nullptr;
  orvit_macos_menu_action_callback menu = nullptr;
  orvit_macos_open_url_callback open_url = nullptr;
};

// The callbacks stored by orvit_macos_register_callbacks (each may be null).
ShellCallbacks registered_callbacks() noexcept;

// The size rules of the panels: a banner asked for at width <= 80 or height <= 30 is shown at 384 or 138, a pill
// asked for at width <= 120 or height <= 36 at 360 or 68 (a size that is not a number counts as too small).
PanelState shown_banner(double width, double height) noexcept;
PanelState shown_pill(double width, double height) noexcept;

}  // namespace orvit::native_linux
