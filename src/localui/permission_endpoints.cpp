#include "localui/permission_endpoints.hpp"

#include "common/async_runtime.hpp"
#include "common/wake_signal.hpp"
#include "localui/auth.hpp"
#include "native/core/platform_services.hpp"
#include "orvit_native.h"

namespace orvit::localui {
namespace {

namespace native = platform::macos_imp;

// The settings actions; any other action does nothing. Blocking (starts a settings program). False when a
// settings program was to be opened and none started.
bool run_settings_action(const std::string& action) {
  if (action == "request_mic") {
    orvit_macos_request_mic_access();
  } else if (action == "prompt_accessibility" || action == "open_accessibility_settings") {
    return native::open_privacy_pane("accessibility");
  } else if (action == "reset_accessibility") {
    native::reset_accessibility_permission();
  } else if (action == "open_mic_settings") {
    return native::open_privacy_pane("microphone");
  } else if (action == "open_system_audio_settings") {
    return native::open_privacy_pane("system_audio");
  }
  return true;
}

// Opens the streams for the meter; the capture engine's error when it cannot. Blocking: waits for the audio worker.
Status open_meter_streams(const DesktopRuntime& rt) {
  if (native::query_permissions().microphone == "not_determined") orvit_macos_request_mic_access();
  auto microphone = rt.config->with([](const DesktopConfig& c) { return c.preferred_mic_device; });
  rt.capture_streams_warm->store(true);
  auto streams = rt.audio->ensure_streams_started_with_device(true, std::move(microphone), false);
  if (!streams) return fail(streams.error());
  return {};
}

HttpResponse synced_ok(const DesktopRuntime& rt) {
  rt.sync_overlay_windows_and_broadcast();
  return json_ok();
}

}  // namespace

asio::awaitable<HttpResponse> handle_permission_action(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string action = string_member(*request.json_body, "action").value_or("");
  auto& pool = rt.runtime->blocking_pool();
  if (action == "test_audio_meters") {
    const Status opened = co_await run_blocking(pool, [&] { return open_meter_streams(rt); });
    if (!opened) {
      rt.capture_streams_warm->store(false);
      co_return json_err(400, opened.error().message());
    }
    const Instant until = std::chrono::steady_clock::now() + kMeterTestDuration;
    rt.state->with([&](RuntimeMutableState& s) { s.meter_test_until = until; });
    rt.activity_wake->notify();  // the level loop shows the meters
  } else {
    const bool started = co_await run_blocking(pool, [&] { return run_settings_action(action); });
    if (!started) co_return json_err(500, "Could not open Settings");
  }
  co_return synced_ok(rt);
}

asio::awaitable<HttpResponse> handle_reset_accessibility(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  co_await run_blocking(rt.runtime->blocking_pool(), [] { native::reset_accessibility_permission(); });
  co_return synced_ok(rt);
}

}  // namespace orvit::localui
