#include "localui/workspace_endpoints.hpp"

#include "cloud/cloud_settings.hpp"
#include "common/async_runtime.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "runtime/cached_workspace.hpp"
#include "runtime/session_expiry.hpp"

namespace orvit::localui {

asio::awaitable<HttpResponse> handle_workspace_switch(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::optional<std::string> org = trimmed_member(*request.json_body, "orgId");
  const auto switch_org = [&org](DesktopConfig& c) {
    c.active_org_id = org;
    return c;
  };
  const DesktopConfig config = co_await change_and_save_settings(rt, switch_org);
  cloud::CloudSettings settings = cloud::cloud_settings_from(config);
  const auto generation = session_generation_for(rt, settings);
  auto bootstrap = co_await rt.api->fetch_workspace_bootstrap(std::move(settings));
  if (bootstrap) store_workspace(rt, generation, std::move(*bootstrap));
  if (!bootstrap) note_session_refused(rt, config.bearer_credential(), bootstrap.error());
  rt.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_workspace_refresh(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const DesktopConfig config = rt.config->copy();
  if (!config.is_authenticated()) co_return json_ok();
  cloud::CloudSettings settings = cloud::cloud_settings_from(config);
  const auto generation = session_generation_for(rt, settings);
  auto bootstrap = co_await rt.api->fetch_workspace_bootstrap(std::move(settings));
  if (!bootstrap) {
    note_session_refused(rt, config.bearer_credential(), bootstrap.error());
    co_return json_err(502, bootstrap.error().message());
  }
  // A session dropped while the answer was out (a sign-out, a new server) gets nothing of it.
  store_workspace(rt, generation, std::move(*bootstrap));
  rt.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

}  // namespace orvit::localui
