#include "localui/workspace_endpoints.hpp"

#include "cloud/cloud_settings.hpp"
#include "common/async_runtime.hpp"
#include "localui/auth.hpp"
#include "localui/request_helpers.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::localui {
namespace {

std::optional<std::string> requested_org(const std::optional<json>& body) {
  std::string org = body_trimmed(body, "orgId");
  if (org.empty()) return std::nullopt;
  return org;
}

void store_workspace(const DesktopRuntime& rt, cloud::WorkspaceBootstrap bootstrap) {
  rt.state->with([&](RuntimeMutableState& s) { replace_cached_workspace(s, std::move(bootstrap)); });
}

}  // namespace

asio::awaitable<HttpResponse> handle_workspace_switch(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::optional<std::string> org = requested_org(request.json_body);
  const auto switch_org = [&org](DesktopConfig& c) {
    c.active_org_id = org;
    return c;
  };
  const DesktopConfig config = co_await change_and_save_settings(rt, switch_org);
  cloud::CloudSettings settings = cloud::cloud_settings_from(config);
  auto bootstrap = co_await rt.api->fetch_workspace_bootstrap(std::move(settings));
  if (bootstrap) store_workspace(rt, std::move(*bootstrap));
  rt.sync_overlay_windows_and_broadcast();
  co_return ok_answer();
}

asio::awaitable<HttpResponse> handle_workspace_refresh(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const DesktopConfig config = rt.config->copy();
  if (!config.is_authenticated()) co_return ok_answer();
  cloud::CloudSettings settings = cloud::cloud_settings_from(config);
  auto bootstrap = co_await rt.api->fetch_workspace_bootstrap(std::move(settings));
  if (!bootstrap) co_return json_err(502, bootstrap.error().message());
  store_workspace(rt, std::move(*bootstrap));
  rt.sync_overlay_windows_and_broadcast();
  co_return ok_answer();
}

}  // namespace orvit::localui
