#include "runtime/overlay_sync.hpp"

#include <fmt/format.h>

#include "common/error_text.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

namespace overlay {

using platform::macos_imp::ShellCmd;

ShellCmd banner_panel_command(std::string_view mode) {
  if (mode == "hidden") return {ShellCmd::SetBannerVisible{false, 296, 54}};
  if (mode == "recording") return {ShellCmd::SetBannerVisible{true, 296, 54}};
  if (mode == "uploading" || mode == "done") return {ShellCmd::SetBannerVisible{true, 320, 92}};
  return {ShellCmd::SetBannerVisible{true, 344, 112}};
}

ShellCmd pill_panel_command(bool visible) { return {ShellCmd::SetPillVisible{visible, 356, 60}}; }

std::string menubar_title(std::optional<std::uint64_t> elapsed_secs) {
  if (!elapsed_secs) return {};
  return fmt::format(" \u25CF {:02}:{:02}", *elapsed_secs / 60, *elapsed_secs % 60);
}

}  // namespace overlay

void DesktopRuntime::sync_overlay_windows_and_broadcast() const {
  using platform::macos_imp::dispatch_shell_cmd;
  // Held from the snapshot to the send, so that concurrent syncs go out in the order they read the state and the
  // last one sent is the newest. Only the short configuration and state mutexes are taken inside, one at a time;
  // dispatching and sending never wait.
  overlay_sync->with([&](std::uint64_t& syncs_sent) {
    const json snapshot = build_state_json();
    const bool show_floating = config->with([](const DesktopConfig& c) { return c.show_floating_recording_bar; });
    struct Panels {
      std::string banner_mode;
      std::string menubar;
      bool pill_visible = false;
    };
    const Panels panels = state->with([&](const RuntimeMutableState& s) {
      return Panels{
          build_banner_view(s, show_floating).mode,
          overlay::menubar_title(s.active_meeting ? std::optional<std::uint64_t>(current_meeting_elapsed_secs(s))
                                                  : std::nullopt),
          s.pill.visible};
    });
    dispatch_shell_cmd(overlay::banner_panel_command(panels.banner_mode));
    dispatch_shell_cmd(overlay::pill_panel_command(panels.pill_visible));
    dispatch_shell_cmd({platform::macos_imp::ShellCmd::SetMenubarBadge{panels.menubar}});
    events->send("state", dump_compact(snapshot));
    ++syncs_sent;
  });
}

void DesktopRuntime::set_clean_status(std::string_view message, bool is_error) const {
  std::string text = is_error ? sanitize_error_string(message) : error_text::undash(message);
  state->with([&](RuntimeMutableState& s) { s.status_banner = StatusBannerMsg{std::move(text), is_error}; });
}

}  // namespace orvit
