#pragma once
// The panel and menu-bar commands that an overlay sync sends, as pure functions of the state it read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native/core/shell_cmd.hpp"

namespace orvit::overlay {

// The banner panel's command for a banner mode: hidden 296 x 54 when "hidden", visible 296 x 54 when "recording",
// 320 x 92 when "uploading" or "done", 344 x 112 for "ask" (and any other mode).
platform::macos_imp::ShellCmd banner_panel_command(std::string_view mode);

// The pill panel's command: always 356 x 60.
platform::macos_imp::ShellCmd pill_panel_command(bool visible);

// The menu-bar title: " ● mm:ss" for a meeting of `elapsed_secs` (minutes grow past 99 without limit), "" without
// a meeting.
std::string menubar_title(std::optional<std::uint64_t> elapsed_secs);

}  // namespace orvit::overlay
