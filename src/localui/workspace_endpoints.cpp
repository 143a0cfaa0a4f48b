#include "localui/workspace_endpoints.hpp"

#include <spdlog/spdlog.h>

#include "cloud/cloud_settings.hpp"
#include "common/async_runtime.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"

namespace orvit::localui {

asio::awaitable<HttpResponse> handle_workspace_switch(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::optional<std::string> org = trimmed_member(*request.json_body, "orgId");
  DesktopConfig config = co_await run_blocking(rt.runtime->blocking_pool(), [&] {
    return rt.config->with([&](DesktopConfig& c) {
      c.active_org_id = org;
      if (auto saved = c.save_to_dir(rt.data_dir); !saved) {
        spdlog::warn("settings not saved: {}", saved.error().full_chain());
      }
      return c;
    });
  });
  cloud::CloudSettings settings = cloud::cloud_settings_from(config);
  auto bootstrap = co_await rt.api->fetch_workspace_bootstrap(std::move(settings));
  if (bootstrap) store_workspace(rt, std::move(*bootstrap));
  rt.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_workspace_refresh(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const DesktopConfig config = rt.config->copy();
  if (!config.is_authenticated()) co_return json_ok();
  cloud::CloudSettings settings = cloud::cloud_settings_from(config);
  auto bootstrap = co_await rt.api->fetch_workspace_bootstrap(std::move(settings));
  if (!bootstrap) co_return json_err(502, bootstrap.error().message());
  store_workspace(rt, std::move(*bootstrap));
  rt.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

}  // namespace orvit::localui
