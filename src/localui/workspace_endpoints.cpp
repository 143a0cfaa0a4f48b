#include "localui/workspace_endpoints.hpp"

#include <spdlog/spdlog.h>

#include "cloud/cloud_settings.hpp"
#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "localui/auth.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::localui {
namespace {

std::optional<std::string> requested_org(const json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find("orgId");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  const std::string_view org = text::trim(it->get_ref<const std::string&>());
  return org.empty() ? std::nullopt : std::optional<std::string>(org);
}

void store_workspace(const DesktopRuntime& rt, cloud::WorkspaceBootstrap bootstrap) {
  rt.state->with([&](RuntimeMutableState& s) { replace_cached_workspace(s, std::move(bootstrap)); });
}

HttpResponse ok() { return HttpResponse::json_value(json{{"ok", true}}); }

}  // namespace

asio::awaitable<HttpResponse> handle_workspace_switch(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::optional<std::string> org = requested_org(*request.json_body);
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
  co_return ok();
}

asio::awaitable<HttpResponse> handle_workspace_refresh(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const DesktopConfig config = rt.config->copy();
  if (!config.is_authenticated()) co_return ok();
  cloud::CloudSettings settings = cloud::cloud_settings_from(config);
  auto bootstrap = co_await rt.api->fetch_workspace_bootstrap(std::move(settings));
  if (!bootstrap) co_return json_err(502, bootstrap.error().message());
  store_workspace(rt, std::move(*bootstrap));
  rt.sync_overlay_windows_and_broadcast();
  co_return ok();
}

}  // namespace orvit::localui
