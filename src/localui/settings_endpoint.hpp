#pragma once
// POST "/local-api/config": the settings page's changes, applied at once.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "common/json.hpp"
#include "localui/http/http_types.hpp"
#include "runtime/config.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// What an update asks of the rest of the program once the settings are stored.
struct ConfigUpdateEffects {
  bool show_floating_bar_sent_true = false;       // "showFloatingRecordingBar": true was sent
  std::optional<DictationTapMode> tap_mode;       // "dictationTapMode" was sent as a string
  std::optional<bool> minimize_to_tray_on_close;  // "minimizeToTrayOnClose" was sent as a boolean
};

// Applies the 17 settable keys of `body` (an object) to `config` in their fixed order; a key that is absent or
// holds another JSON type than its rule accepts is skipped, the others still apply. Keys outside the 17 (the
// secrets, the signed-in user, the workspace, "autoRecordDetectedCalls") are never set here.
ConfigUpdateEffects apply_config_update(DesktopConfig& config, const json& body);

// Header token only (403, empty body, nothing changed). A body that is not an object answers 400 "Expected JSON
// object". Otherwise the keys are applied and the settings saved under the configuration mutex on the blocking pool
// (a failed save keeps the values in memory and still answers {"ok":true}); then the banner-dismissed flags are
// cleared (floating bar sent true), the hotkey machine takes the tap mode, the shell the minimize setting, and the
// overlays are synced.
boost::asio::awaitable<HttpResponse> handle_update_config(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
