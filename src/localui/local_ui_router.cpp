#include "localui/local_ui_router.hpp"

#include "common/async_runtime.hpp"
#include "localui/assistant_endpoints.hpp"
#include "localui/auth.hpp"
#include "localui/auth_endpoints.hpp"
#include "localui/call_offer_endpoints.hpp"
#include "localui/dictation_endpoint.hpp"
#include "localui/event_stream.hpp"
#include "localui/export_endpoints.hpp"
#include "localui/http/server.hpp"
#include "localui/import_endpoint.hpp"
#include "localui/instance_proof.hpp"
#include "localui/meeting_endpoints.hpp"
#include "localui/page_routes.hpp"
#include "localui/permission_endpoints.hpp"
#include "localui/settings_endpoint.hpp"
#include "localui/snooze_endpoint.hpp"
#include "localui/spool_endpoints.hpp"
#include "localui/state_endpoint.hpp"
#include "localui/system_endpoints.hpp"
#include "localui/transcript_endpoints.hpp"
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

// Adds routes that the UI token guards: the server checks it (the header, or the "token" query key where the route
// reads one) before any body byte is read; the handlers check it again.
class TokenRoutes {
 public:
  TokenRoutes(Router& router, const DesktopRuntime& runtime)
      : router_(router), access_(ui_token_access(runtime.ui_token)) {}
  void add(std::string method, std::string pattern, RouteSpec spec, Handler handler) {
    router_.add(std::move(method), std::move(pattern), spec, access_, std::move(handler));
  }

 private:
  Router& router_;
  AccessCheck access_;
};

// "/auth/callback" and the eight "/local-api/auth/..." routes.
void add_sign_in_routes(Router& router, TokenRoutes& r, const DesktopRuntime& rt) {
  const RouteSpec none{};
  const RouteSpec json_body{.body = BodyKind::kJson};
  router.add(
      "GET", "/auth/callback", {.query = QueryKind::kAuthCallback},
      [rt](const LocalRequest& request) { return check_auth_callback_nonce(rt, request); },
      awaiting(rt, handle_loopback_auth_callback));
  r.add("POST", "/local-api/auth/browser-start", none, awaiting(rt, handle_browser_auth_start));
  r.add("POST", "/local-api/auth/google-start", none, awaiting(rt, handle_google_auth_start));
  r.add("POST", "/local-api/auth/email-start", json_body, awaiting(rt, handle_email_start));
  r.add("POST", "/local-api/auth/email-verify", json_body, awaiting(rt, handle_email_verify));
  r.add("POST", "/local-api/auth/password", json_body, awaiting(rt, handle_password_auth));
  r.add("POST", "/local-api/auth/pair", json_body, awaiting(rt, handle_pair_auth));
  r.add("POST", "/local-api/auth/apikey", json_body, awaiting(rt, handle_apikey_auth));
  r.add("POST", "/local-api/auth/logout", none, awaiting(rt, handle_logout));
}

// The meeting control, banner, live-notes, transcript-opening and pill routes, with their "/local/" aliases.
void add_meeting_control_routes(TokenRoutes& r, const DesktopRuntime& rt) {
  const RouteSpec none{};
  const RouteSpec json_body{.body = BodyKind::kJson};
  r.add("POST", "/local-api/dismiss-banner-msg", none, awaiting(rt, handle_dismiss_msg));
  for (const std::string prefix : {"/local", "/local-api"}) {
    r.add("POST", prefix + "/banner/hide", {.body = BodyKind::kOptionalJson}, awaiting(rt, handle_banner_hide));
    r.add("POST", prefix + "/banner/open-live", none, awaiting(rt, handle_banner_open_live));
    r.add("POST", prefix + "/live/notes", json_body, awaiting(rt, handle_live_notes_save));
  }
  r.add("POST", "/local-api/meeting/start", json_body, awaiting(rt, handle_meeting_start));
  r.add("POST", "/local-api/meeting/stop", none, awaiting(rt, handle_meeting_stop));
  r.add("POST", "/local-api/meeting/pause", none, awaiting(rt, handle_meeting_pause));
  r.add("POST", "/local-api/meeting/cancel", none, awaiting(rt, handle_meeting_cancel));
  r.add("POST", "/local-api/meeting/accept-detected", none, awaiting(rt, handle_meeting_accept));
  r.add("POST", "/local-api/meeting/always-auto", none, awaiting(rt, handle_meeting_always_auto));
  r.add("POST", "/local-api/meeting/ignore-app", json_body, awaiting(rt, handle_meeting_ignore_app));
  r.add("POST", "/local-api/meeting/banner-compact", json_body, awaiting(rt, handle_banner_compact));
  r.add("POST", "/local-api/meeting/dismiss-done", none, awaiting(rt, handle_dismiss_done));
  r.add("POST", "/local-api/meeting/cancel-upload", none, awaiting(rt, handle_cancel_upload));
  r.add("POST", "/local-api/open-transcript", json_body, awaiting(rt, handle_open_transcript_from_banner));
  r.add("POST", "/local-api/pill/open-signin", none, awaiting(rt, handle_pill_open_signin));
}

// The spool, transcript, assistant, export and audio routes, in the order of the table.
void add_meeting_routes(TokenRoutes& r, const DesktopRuntime& rt) {
  const RouteSpec none{};
  const RouteSpec json_body{.body = BodyKind::kJson};
  const RouteSpec optional_json{.body = BodyKind::kOptionalJson};
  const RouteSpec token_query{.query = QueryKind::kToken};
  r.add("POST", "/local-api/spool/discard-all", {.body = BodyKind::kBytes}, awaiting(rt, handle_spool_discard_all));
  r.add("POST", "/local-api/spool/{id}/retry", none, awaiting(rt, handle_spool_retry));
  r.add("DELETE", "/local-api/spool/{id}", none, awaiting(rt, handle_spool_delete));
  r.add("GET", "/local-api/spool/{id}/audio", token_query, awaiting(rt, handle_spool_audio));
  r.add("POST", "/local-api/upload-file", {.body = BodyKind::kMultipart, .body_limit = kUploadBodyLimit},
        awaiting(rt, handle_upload_file));
  r.add("GET", "/local-api/transcripts", token_query, awaiting(rt, handle_tx_list));
  r.add("GET", "/local-api/transcripts/{id}", none, awaiting(rt, handle_tx_get));
  r.add("PATCH", "/local-api/transcripts/{id}", json_body, awaiting(rt, handle_tx_patch));
  r.add("DELETE", "/local-api/transcripts/{id}", none, awaiting(rt, handle_tx_delete));
  r.add("PATCH", "/local/transcripts/{id}", json_body, awaiting(rt, handle_tx_patch));
  r.add("POST", "/local-api/transcripts/{id}/insights", none, awaiting(rt, handle_tx_insights));
  r.add("POST", "/local-api/transcripts/{id}/translate", optional_json, awaiting(rt, handle_tx_translate));
  r.add("POST", "/local-api/transcripts/{id}/upgrade-ultimate", optional_json,
        awaiting(rt, handle_tx_upgrade_ultimate));
  r.add("GET", "/local-api/transcripts/{id}/export", token_query, awaiting(rt, handle_tx_export));
  r.add("POST", "/local-api/transcripts/{id}/export",
        {.query = QueryKind::kToken, .body = BodyKind::kOptionalExportPayload, .cancel_when_client_leaves = true},
        awaiting(rt, handle_tx_export_save));
  r.add("GET", "/local-api/transcripts/{id}/audio", token_query, awaiting(rt, handle_tx_audio));
  r.add("POST", "/local/transcripts/{id}/ask", json_body, awaiting(rt, handle_tx_ask));
  r.add("POST", "/local-api/transcripts/{id}/ask", json_body, awaiting(rt, handle_tx_ask));
  r.add("POST", "/local/transcripts/{id}/share-to-org", json_body, awaiting(rt, handle_tx_share_to_org));
  r.add("POST", "/local-api/transcripts/{id}/share-to-org", json_body, awaiting(rt, handle_tx_share_to_org));
  r.add("POST", "/local/transcripts/{id}/share", none, awaiting(rt, handle_tx_public_share));
  r.add("POST", "/local-api/transcripts/{id}/share", none, awaiting(rt, handle_tx_public_share));
  r.add("POST", "/local-api/glossary", json_body, awaiting(rt, handle_glossary_add));
  r.add("DELETE", "/local-api/glossary/{id}", none, awaiting(rt, handle_glossary_delete));
}

}  // namespace

std::shared_ptr<Router> build_local_ui_router(const DesktopRuntime& runtime) {
  auto router = std::make_shared<Router>();
  add_page_routes(*router, runtime.ui_token);
  TokenRoutes guarded(*router, runtime);
  auto* r = &guarded;
  r->add("GET", "/local-api/events", {.query = QueryKind::kToken},
         immediate(runtime, [](const DesktopRuntime& rt, const LocalRequest& req) {
           return handle_sse_events(rt.ui_token, *rt.events, req);
         }));
  r->add("GET", "/local-api/state", {}, immediate(runtime, handle_get_state));
  r->add("POST", "/local-api/meeting/snooze", {}, immediate(runtime, handle_meeting_snooze));
  r->add("POST", "/local-api/focus-instance", {.body = BodyKind::kJson}, immediate(runtime, handle_focus_instance));
  // Unguarded: a second launch asks for this proof before it sends the UI token anywhere.
  router->add("POST", kInstanceProofPath, {.body = BodyKind::kJson, .body_limit = 4096},
              immediate(runtime, [](const DesktopRuntime& rt, const LocalRequest& req) {
                return handle_instance_proof(rt.instance_token, req);
              }));
  r->add("POST", "/local-api/config", {.body = BodyKind::kJson}, awaiting(runtime, handle_update_config));
  r->add("POST", "/local-api/workspace/switch", {.body = BodyKind::kJson}, awaiting(runtime, handle_workspace_switch));
  r->add("POST", "/local-api/workspace/refresh", {}, awaiting(runtime, handle_workspace_refresh));
  r->add("POST", "/local-api/permissions/action", {.body = BodyKind::kJson},
         awaiting(runtime, handle_permission_action));
  r->add("POST", "/local-api/permissions/reset-accessibility", {}, awaiting(runtime, handle_reset_accessibility));
  r->add("POST", "/local/permissions/reset-accessibility", {}, awaiting(runtime, handle_reset_accessibility));
  r->add("POST", "/local-api/dictation/action", {.body = BodyKind::kJson}, awaiting(runtime, handle_dictation_action));
  r->add("POST", "/local-api/open-web", {.body = BodyKind::kJson}, awaiting(runtime, handle_open_web));
  add_sign_in_routes(*router, guarded, runtime);
  add_meeting_control_routes(guarded, runtime);
  add_meeting_routes(guarded, runtime);
  return router;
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
