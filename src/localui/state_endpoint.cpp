#include "localui/state_endpoint.hpp"

#include "localui/auth.hpp"

namespace orvit::localui {

HttpResponse handle_get_state(const DesktopRuntime& runtime, const LocalRequest& request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) return forbidden();
  return HttpResponse::json_value(runtime.build_state_json());
}

}  // namespace orvit::localui
