#include "localui/snooze_endpoint.hpp"

#include <utility>

#include "localui/auth.hpp"

namespace orvit::localui {

HttpResponse handle_meeting_snooze(const DesktopRuntime& runtime, const LocalRequest& request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) return forbidden();
  const std::uint64_t now_ms = now_epoch_ms();
  // Lock order: the state, then the call detector.
  runtime.state->with([&](RuntimeMutableState& s) {
    const auto offer = std::exchange(s.pending_detected_call, std::nullopt);
    if (!offer) return;
    runtime.call_detector->with([&](CallDetector& d) { d.snooze_signature(offer->signature_key, now_ms); });
  });
  runtime.sync_overlay_windows_and_broadcast();
  return json_ok();
}

}  // namespace orvit::localui
