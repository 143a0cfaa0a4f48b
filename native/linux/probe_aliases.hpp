#pragma once
// How call detection names Linux applications. Its rules know the bundle ids and process names macOS reports
// ("us.zoom.xos" / "zoom.us", ...); the probes report a Linux application under the same pair, found by its
// binary name, its X11 WM_CLASS or its desktop or Flatpak id. Chromium takes Chrome's identity.

#include <optional>
#include <string_view>

namespace orvit::native_linux {

struct AppIdentity {
  std::string_view bundle_id;
  std::string_view process_name;
};

// The identity of a binary file name, WM_CLASS value or desktop/Flatpak id (ASCII case ignored; a path is
// reduced to its file name, a trailing ".desktop" dropped); none for an application the table does not know.
std::optional<AppIdentity> alias_for(std::string_view name);

// Whether the name (binary, WM_CLASS or application id, ASCII case ignored) is one of the desktop's own sound
// tools (sound servers, mixers, settings, effects, speech services, screen reader): what they play or record is
// never a call.
bool is_sound_tool(std::string_view name);

}  // namespace orvit::native_linux
