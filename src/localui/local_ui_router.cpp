#include "localui/local_ui_router.hpp"

#include "common/async_runtime.hpp"
#include "localui/auth_endpoints.hpp"
#include "localui/call_offer_endpoints.hpp"
#include "localui/dictation_endpoint.hpp"
#include "localui/event_stream.hpp"
#include "localui/meeting_endpoints.hpp"
#include "localui/page_routes.hpp"
#include "localui/permission_endpoints.hpp"
#include "localui/server.hpp"
#include "localui/settings_endpoint.hpp"
#include "localui/snooze_endpoint.hpp"
#include "localui/state_endpoint.hpp"
#include "localui/system_endpoints.hpp"
#include "localui/workspace_endpoints.hpp"

namespace orvit {

namespace localui {

namespace {

// Adapts a plain handler (one that never waits) to the router's coroutine signature.
template <class F>
Handler immediate(DesktopRuntime runtime, F fn) {
  return [runtime = std::move(runtime), fn](LocalRequest req) -> asio::awaitable<HttpResponse> {
    co_return fn(runtime, req);
  };
}

// Adapts a coroutine handler that takes its own copies of the runtime and the request.
template <class F>
Handler awaiting(DesktopRuntime runtime, F fn) {
  return [runtime = std::move(runtime), fn](LocalRequest req) { return fn(runtime, std::move(req)); };
}

const RouteSpec kHeadersOnly{};
const RouteSpec kJsonBody{.body = BodyKind::kJson};

// "/auth/callback" and the eight "/local-api/auth/..." routes.
void add_auth_routes(Router& r, const DesktopRuntime& runtime) {
  r.add("GET", "/auth/callback", {.query = QueryKind::kAuthCallback}, awaiting(runtime, handle_loopback_auth_callback));
  r.add("POST", "/local-api/auth/browser-start", kHeadersOnly, awaiting(runtime, handle_browser_auth_start));
  r.add("POST", "/local-api/auth/google-start", kHeadersOnly, awaiting(runtime, handle_google_auth_start));
  r.add("POST", "/local-api/auth/email-start", kJsonBody, awaiting(runtime, handle_email_start));
  r.add("POST", "/local-api/auth/email-verify", kJsonBody, awaiting(runtime, handle_email_verify));
  r.add("POST", "/local-api/auth/password", kJsonBody, awaiting(runtime, handle_password_auth));
  r.add("POST", "/local-api/auth/pair", kJsonBody, awaiting(runtime, handle_pair_auth));
  r.add("POST", "/local-api/auth/apikey", kJsonBody, awaiting(runtime, handle_apikey_auth));
  r.add("POST", "/local-api/auth/logout", kHeadersOnly, awaiting(runtime, handle_logout));
}

// The meeting, banner, live-notes, transcript-opening and pill routes, with their "/local/" aliases.
void add_meeting_routes(Router& r, const DesktopRuntime& runtime) {
  r.add("POST", "/local-api/dismiss-banner-msg", kHeadersOnly, awaiting(runtime, handle_dismiss_msg));
  for (const std::string prefix : {"/local", "/local-api"}) {
    r.add("POST", prefix + "/banner/hide", {.body = BodyKind::kOptionalJson}, awaiting(runtime, handle_banner_hide));
    r.add("POST", prefix + "/banner/open-live", kHeadersOnly, awaiting(runtime, handle_banner_open_live));
    r.add("POST", prefix + "/live/notes", kJsonBody, awaiting(runtime, handle_live_notes_save));
  }
  r.add("POST", "/local-api/meeting/start", kJsonBody, awaiting(runtime, handle_meeting_start));
  r.add("POST", "/local-api/meeting/stop", kHeadersOnly, awaiting(runtime, handle_meeting_stop));
  r.add("POST", "/local-api/meeting/pause", kHeadersOnly, awaiting(runtime, handle_meeting_pause));
  r.add("POST", "/local-api/meeting/cancel", kHeadersOnly, awaiting(runtime, handle_meeting_cancel));
  r.add("POST", "/local-api/meeting/accept-detected", kHeadersOnly, awaiting(runtime, handle_meeting_accept));
  r.add("POST", "/local-api/meeting/always-auto", kHeadersOnly, awaiting(runtime, handle_meeting_always_auto));
  r.add("POST", "/local-api/meeting/ignore-app", kJsonBody, awaiting(runtime, handle_meeting_ignore_app));
  r.add("POST", "/local-api/meeting/banner-compact", kJsonBody, awaiting(runtime, handle_banner_compact));
  r.add("POST", "/local-api/meeting/dismiss-done", kHeadersOnly, awaiting(runtime, handle_dismiss_done));
  r.add("POST", "/local-api/meeting/cancel-upload", kHeadersOnly, awaiting(runtime, handle_cancel_upload));
  r.add("POST", "/local-api/open-transcript", kJsonBody, awaiting(runtime, handle_open_transcript_from_banner));
  r.add("POST", "/local-api/pill/open-signin", kHeadersOnly, awaiting(runtime, handle_pill_open_signin));
}

}  // namespace

std::shared_ptr<Router> build_local_ui_router(const DesktopRuntime& runtime) {
  auto r = std::make_shared<Router>();
  add_page_routes(*r, runtime.ui_token);
  r->add("GET", "/local-api/events", {.query = QueryKind::kToken},
         immediate(runtime, [](const DesktopRuntime& rt, const LocalRequest& req) {
           return handle_sse_events(rt.ui_token, *rt.events, req);
         }));
  r->add("GET", "/local-api/state", {}, immediate(runtime, handle_get_state));
  r->add("POST", "/local-api/meeting/snooze", {}, immediate(runtime, handle_meeting_snooze));
  r->add("POST", "/local-api/focus-instance", {.body = BodyKind::kJson}, immediate(runtime, handle_focus_instance));
  r->add("POST", "/local-api/config", {.body = BodyKind::kJson}, awaiting(runtime, handle_update_config));
  r->add("POST", "/local-api/workspace/switch", {.body = BodyKind::kJson}, awaiting(runtime, handle_workspace_switch));
  r->add("POST", "/local-api/workspace/refresh", {}, awaiting(runtime, handle_workspace_refresh));
  r->add("POST", "/local-api/permissions/action", {.body = BodyKind::kJson},
         awaiting(runtime, handle_permission_action));
  r->add("POST", "/local-api/permissions/reset-accessibility", {}, awaiting(runtime, handle_reset_accessibility));
  r->add("POST", "/local/permissions/reset-accessibility", {}, awaiting(runtime, handle_reset_accessibility));
  r->add("POST", "/local-api/dictation/action", {.body = BodyKind::kJson}, awaiting(runtime, handle_dictation_action));
  r->add("POST", "/local-api/open-web", {.body = BodyKind::kJson}, awaiting(runtime, handle_open_web));
  add_auth_routes(*r, runtime);
  add_meeting_routes(*r, runtime);
  return r;
}

}  // namespace localui

Result<std::uint16_t> DesktopRuntime::bind_local_ui_server() const { return bind_local_ui_server({}); }

Result<std::uint16_t> DesktopRuntime::bind_local_ui_server(const localui::ServerOptions& options) const {
  auto port = localui::start_local_ui_server(*runtime, localui::build_local_ui_router(*this), options);
  if (!port) return port;
  local_ui_port->with([&](std::uint16_t& p) { p = *port; });
  return port;
}

}  // namespace orvit
