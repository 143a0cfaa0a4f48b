#include "localui/local_ui_router.hpp"

#include "common/async_runtime.hpp"
#include "localui/event_stream.hpp"
#include "localui/lifecycle_routes.hpp"
#include "localui/page_routes.hpp"
#include "localui/server.hpp"
#include "localui/snooze_endpoint.hpp"
#include "localui/state_endpoint.hpp"
#include "localui/system_endpoints.hpp"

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
