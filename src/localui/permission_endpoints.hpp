#pragma once
// POST "/local-api/permissions/action" and the accessibility reset (under "/local-api/" and "/local/"): the
// permission cards of the main page and its microphone test.

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// How long the level meter runs for a microphone test.
inline constexpr std::chrono::seconds kMeterTestDuration{6};

// Header token only. "action" (exact): "request_mic", "prompt_accessibility", "open_accessibility_settings",
// "reset_accessibility", "open_mic_settings", "open_system_audio_settings" open the matching settings (on Linux:
// the desktop's settings program, nothing to grant or reset); "test_audio_meters" opens the capture streams on the
// preferred microphone with system audio and keeps the level meter running for 6 s, or answers 400 with the capture
// engine's error (the streams are then not kept warm). Anything else does nothing. Syncs and answers {"ok":true}.
boost::asio::awaitable<HttpResponse> handle_permission_action(DesktopRuntime runtime, LocalRequest request);

// Header token only. Resets the accessibility permission (nothing to reset on Linux), syncs, answers {"ok":true}.
boost::asio::awaitable<HttpResponse> handle_reset_accessibility(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
