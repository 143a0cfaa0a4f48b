#pragma once
// Window, panel and menu-bar commands that any part of the core hands to the shell.

#include <cstdint>
#include <string>
#include <variant>

namespace orvit::platform::macos_imp {

struct ShellCmd {
  // Tag 0.
  struct ShowMainWindow {
    friend bool operator==(const ShowMainWindow&, const ShowMainWindow&) = default;
  };
  // Tag 1. Sizes in points.
  struct SetBannerVisible {
    bool visible = false;
    double width = 0;
    double height = 0;
    friend bool operator==(const SetBannerVisible&, const SetBannerVisible&) = default;
  };
  // Tag 2.
  struct SetPillVisible {
    bool visible = false;
    double width = 0;
    double height = 0;
    friend bool operator==(const SetPillVisible&, const SetPillVisible&) = default;
  };
  // Tag 3. A text holding a NUL byte is never sent to the shell.
  struct SetMenubarBadge {
    std::string text;
    friend bool operator==(const SetMenubarBadge&, const SetMenubarBadge&) = default;
  };
  // Tag 4.
  struct SetMinimizeOnClose {
    bool minimize = false;
    friend bool operator==(const SetMinimizeOnClose&, const SetMinimizeOnClose&) = default;
  };
  // Tag 5.
  struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
  };

  std::variant<ShowMainWindow, SetBannerVisible, SetPillVisible, SetMenubarBadge, SetMinimizeOnClose, Quit> value;

  // The one-byte tag of the variant held (0 to 5).
  std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(value.index()); }

  friend bool operator==(const ShellCmd&, const ShellCmd&) = default;
};

// Hands the command to the shell and returns at once; the shell applies it later on its main thread, in the order
// commands were dispatched. Any thread, any task. A command whose value is unusable (a variant left empty by a
// failed assignment) shows the main window, as any unknown command does.
void dispatch_shell_cmd(const ShellCmd& cmd) noexcept;

}  // namespace orvit::platform::macos_imp
