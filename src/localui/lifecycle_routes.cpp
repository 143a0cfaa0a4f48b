#include "localui/lifecycle_routes.hpp"

#include "localui/auth_endpoints.hpp"
#include "localui/call_offer_endpoints.hpp"
#include "localui/meeting_endpoints.hpp"

namespace orvit::localui {

namespace {

using Endpoint = boost::asio::awaitable<HttpResponse> (*)(DesktopRuntime, LocalRequest);

Handler bind(const DesktopRuntime& runtime, Endpoint endpoint) {
  return [runtime, endpoint](LocalRequest request) { return endpoint(runtime, std::move(request)); };
}

const RouteSpec kHeadersOnly{};
const RouteSpec kJsonBody{.body = BodyKind::kJson};

}  // namespace

void add_auth_routes(Router& router, const DesktopRuntime& runtime) {
  router.add("GET", "/auth/callback", {.query = QueryKind::kAuthCallback},
             bind(runtime, handle_loopback_auth_callback));
  router.add("POST", "/local-api/auth/browser-start", kHeadersOnly, bind(runtime, handle_browser_auth_start));
  router.add("POST", "/local-api/auth/google-start", kHeadersOnly, bind(runtime, handle_google_auth_start));
  router.add("POST", "/local-api/auth/email-start", kJsonBody, bind(runtime, handle_email_start));
  router.add("POST", "/local-api/auth/email-verify", kJsonBody, bind(runtime, handle_email_verify));
  router.add("POST", "/local-api/auth/password", kJsonBody, bind(runtime, handle_password_auth));
  router.add("POST", "/local-api/auth/pair", kJsonBody, bind(runtime, handle_pair_auth));
  router.add("POST", "/local-api/auth/apikey", kJsonBody, bind(runtime, handle_apikey_auth));
  router.add("POST", "/local-api/auth/logout", kHeadersOnly, bind(runtime, handle_logout));
}

void add_meeting_routes(Router& router, const DesktopRuntime& runtime) {
  router.add("POST", "/local-api/dismiss-banner-msg", kHeadersOnly, bind(runtime, handle_dismiss_msg));
  for (const char* prefix : {"/local", "/local-api"}) {
    const std::string p(prefix);
    router.add("POST", p + "/banner/hide", {.body = BodyKind::kOptionalJson}, bind(runtime, handle_banner_hide));
    router.add("POST", p + "/banner/open-live", kHeadersOnly, bind(runtime, handle_banner_open_live));
    router.add("POST", p + "/live/notes", kJsonBody, bind(runtime, handle_live_notes_save));
  }
  router.add("POST", "/local-api/meeting/start", kJsonBody, bind(runtime, handle_meeting_start));
  router.add("POST", "/local-api/meeting/stop", kHeadersOnly, bind(runtime, handle_meeting_stop));
  router.add("POST", "/local-api/meeting/pause", kHeadersOnly, bind(runtime, handle_meeting_pause));
  router.add("POST", "/local-api/meeting/cancel", kHeadersOnly, bind(runtime, handle_meeting_cancel));
  router.add("POST", "/local-api/meeting/accept-detected", kHeadersOnly, bind(runtime, handle_meeting_accept));
  router.add("POST", "/local-api/meeting/always-auto", kHeadersOnly, bind(runtime, handle_meeting_always_auto));
  router.add("POST", "/local-api/meeting/ignore-app", kJsonBody, bind(runtime, handle_meeting_ignore_app));
  router.add("POST", "/local-api/meeting/banner-compact", kJsonBody, bind(runtime, handle_banner_compact));
  router.add("POST", "/local-api/meeting/dismiss-done", kHeadersOnly, bind(runtime, handle_dismiss_done));
  router.add("POST", "/local-api/meeting/cancel-upload", kHeadersOnly, bind(runtime, handle_cancel_upload));
  router.add("POST", "/local-api/open-transcript", kJsonBody, bind(runtime, handle_open_transcript_from_banner));
  router.add("POST", "/local-api/pill/open-signin", kHeadersOnly, bind(runtime, handle_pill_open_signin));
}

}  // namespace orvit::localui
