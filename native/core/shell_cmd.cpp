#include "native/core/shell_cmd.hpp"

#include <type_traits>

#include "orvit_native.h"

namespace orvit::platform::macos_imp {

void dispatch_shell_cmd(const ShellCmd& cmd) noexcept {
  if (cmd.value.valueless_by_exception()) {
    orvit_macos_show_main_window();
    return;
  }
  std::visit(
      [](const auto& c) noexcept {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ShellCmd::SetBannerVisible>) {
          orvit_macos_set_banner_visible(c.visible, c.width, c.height);
        } else if constexpr (std::is_same_v<T, ShellCmd::SetPillVisible>) {
          orvit_macos_set_pill_visible(c.visible, c.width, c.height);
        } else if constexpr (std::is_same_v<T, ShellCmd::SetMenubarBadge>) {
          // std::string keeps its own terminating NUL, so c_str() is the C string; an inner NUL would cut the
          // badge short, so such a text is not sent at all.
          if (c.text.find('\0') == std::string::npos) orvit_macos_set_menubar_badge(c.text.c_str());
        } else if constexpr (std::is_same_v<T, ShellCmd::SetMinimizeOnClose>) {
          orvit_macos_set_minimize_on_close(c.minimize);
        } else if constexpr (std::is_same_v<T, ShellCmd::Quit>) {
          orvit_macos_quit_app();
        } else {
          orvit_macos_show_main_window();
        }
      },
      cmd.value);
}

}  // namespace orvit::platform::macos_imp
