#pragma once
// Small pieces that the local-API endpoints share: the cloud settings copied out of the configuration, the
// workspace rules of an organization id, storing a workspace bootstrap, reading optional JSON members, and the
// error answer of a failed step.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/api_client.hpp"
#include "cloud/cloud_settings.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "localui/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// The cloud slice of the configuration, copied under its mutex. With `personal_scope` the copy has no
// "activeOrgId", so the request skips the workspace.
cloud::CloudSettings cloud_settings_of(const DesktopRuntime& runtime, bool personal_scope = false);

// "personal" in any ASCII case, after trimming.
bool is_personal_org(std::string_view org_id);

// Whether an organization id names a workspace: not blank after trimming and not "personal".
bool names_workspace_org(std::string_view org_id);

// Whether the configured "activeOrgId" is set and names a workspace.
bool has_workspace_org(const DesktopRuntime& runtime);

// Runs the cloud call `call(settings)` (an awaitable Result<json>) with the configured workspace and, when it fails
// while a workspace is set, once more in the personal scope. A failed retry keeps the first error.
template <class Call>
boost::asio::awaitable<Result<json>> with_personal_retry(const DesktopRuntime& runtime, Call call) {
  auto first = co_await call(cloud_settings_of(runtime));
  if (first || !has_workspace_org(runtime)) co_return first;
  auto retried = co_await call(cloud_settings_of(runtime, true));
  if (retried) co_return retried;
  co_return first;
}

// Replaces the cached workspace with a bootstrap result under the state mutex.
void store_workspace(const DesktopRuntime& runtime, cloud::WorkspaceBootstrap bootstrap);

// `object[key]` when `object` is an object holding a string there.
std::optional<std::string> string_member(const json& object, std::string_view key);
// The same, trimmed, and only when not blank.
std::optional<std::string> trimmed_member(const json& object, std::string_view key);

// json_err with the outermost message of `error`.
HttpResponse error_answer(int status, const Error& error);

}  // namespace orvit::localui
