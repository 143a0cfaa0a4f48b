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
  bool signed_out_server_changed = false;         // a new server origin cleared the credentials
};

// Applies the 17 settable keys of `body` (an object) to `config` in their fixed order; a key that is absent or
// holds another JSON type than its rule accepts is skipped, the others still apply. Keys outside the 17 (the
// secrets, the signed-in user, the workspace, "autoRecordDetectedCalls") are never set here. A "serverUrl" is stored
// only when config::server_origin accepts it; one whose origin differs from the current server's clears the session,
// the API key, the user and the workspace in the same step, so the new server never receives them.
ConfigUpdateEffects apply_config_update(DesktopConfig& config, const json& body);

// The refusal of a body whose "serverUrl" is a string, not blank, that is no http or https URL with a host.
std::optional<std::string_view> refused_server_url(const json& body);

// Header token only (403, empty body, nothing changed). A body that is not an object answers 400 "Expected JSON
// object", a refused server URL 400 "Server URL must start with http:// or https://", both with nothing changed. A
// change of server origin also forgets the cached workspace and shows "Signed out: the server changed". Otherwise the
// keys are applied and the settings saved under the configuration mutex on the blocking pool (a failed save keeps the
// values in memory for this run); then the banner-dismissed flags are cleared (floating bar sent true), the hotkey
// machine takes the tap mode, the shell the minimize setting, and the overlays are synced. A failed save then answers
// 500 "Settings not saved: {error}" (cleaned), else {"ok":true}.
boost::asio::awaitable<HttpResponse> handle_update_config(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
