#include "localui/call_offer_endpoints.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/spool_tasks.hpp"

namespace orvit::localui {

namespace asio = boost::asio;

asio::awaitable<HttpResponse> handle_meeting_accept(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto offer = runtime.state->with([](const RuntimeMutableState& s) { return s.pending_detected_call; });
  if (!offer) co_return json_ok();
  MeetingStartRequest start{offer->suggested_title, offer->provider_name, offer->app_name, offer->signature_key,
                            offer->is_voice_note_candidate};
  auto started = co_await start_meeting_session(runtime, std::move(start));
  if (!started) co_return json_err(400, started.error().message());
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_meeting_always_auto(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto auto_record = [](DesktopConfig& c) {
    c.call_detection_enabled = true;
    c.auto_record_detected_calls = true;
    c.call_detection_mode = CallDetectionMode::AutoRecord;
  };
  co_await change_and_save_settings(runtime, auto_record);
  co_return co_await handle_meeting_accept(std::move(runtime), std::move(request));
}

asio::awaitable<HttpResponse> handle_meeting_ignore_app(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  std::string name = trimmed_member(request_json(request), "appName").value_or("");
  if (!name.empty()) {
    const auto exclude = [&name](DesktopConfig& c) {
      const bool listed = std::any_of(c.excluded_apps.begin(), c.excluded_apps.end(),
                                      [&](const std::string& app) { return text::iequals_ascii(app, name); });
      if (!listed) c.excluded_apps.push_back(name);
    };
    co_await change_and_save_settings(runtime, exclude);
  }
  if (runtime.audio->flags().meeting_recording.load()) {
    co_await cancel_and_discard_meeting(runtime);
  } else {
    runtime.state->with([](RuntimeMutableState& s) { s.pending_detected_call.reset(); });
    runtime.sync_overlay_windows_and_broadcast();
  }
  co_return json_ok();
}

}  // namespace orvit::localui
