#include "localui/local_ui_router.hpp"

#include "common/async_runtime.hpp"
#include "localui/dictation_endpoint.hpp"
#include "localui/event_stream.hpp"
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
