// Start, stop, pause and cancel of a recording, the upload cancel, and the banner's small state changes.

#include "localui/meeting_endpoints.hpp"

#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/meeting_records.hpp"
#include "native/core/shell_cmd.hpp"

namespace orvit::localui {

namespace asio = boost::asio;
using platform::macos_imp::ShellCmd;

asio::awaitable<HttpResponse> handle_meeting_start(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  std::string title = trimmed_member(request_json(request), "title").value_or("");
  if (title.empty()) title = default_meeting_title(std::chrono::system_clock::now());
  MeetingStartRequest start{std::move(title), "Desktop Meeting", "", std::nullopt, false};
  auto started = co_await start_meeting_session(runtime, std::move(start));
  if (!started) co_return json_err(400, started.error().message());
  const auto id = runtime.state->with([](const RuntimeMutableState& s) {
    return s.active_meeting ? json(s.active_meeting->session_id) : json(nullptr);
  });
  co_return HttpResponse::json_value(json{{"ok", true}, {"sessionId", id}});
}

asio::awaitable<HttpResponse> handle_meeting_stop(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  auto timing = default_meeting_timing();
  co_await stop_and_upload_meeting(runtime, std::move(timing));
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_meeting_pause(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const bool paused = toggle_meeting_pause(runtime);
  co_return HttpResponse::json_value(json{{"ok", true}, {"paused", paused}});
}

asio::awaitable<HttpResponse> handle_meeting_cancel(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const bool discarded = co_await discard_active_meeting(runtime);
  // The page says "discarded" only when a recording was: a meeting that had stopped elsewhere is kept.
  co_return HttpResponse::json_value(json{{"discarded", discarded}, {"ok", true}});
}

asio::awaitable<HttpResponse> handle_cancel_upload(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  cancel_active_upload(runtime);
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_banner_compact(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const bool compact = bool_member(request_json(request), "compact") == true;
  runtime.state->with([&](RuntimeMutableState& s) { s.banner_compact = compact; });
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_dismiss_done(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  runtime.state->with([](RuntimeMutableState& s) {
    s.finished_meeting.reset();
    s.upload_banner_dismissed = true;
  });
  platform::macos_imp::dispatch_shell_cmd({ShellCmd::SetBannerVisible{false, 296, 54}});
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_dismiss_msg(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  runtime.state->with([](RuntimeMutableState& s) { s.status_banner.reset(); });
  co_return json_ok();
}

}  // namespace orvit::localui
