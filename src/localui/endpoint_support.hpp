#pragma once
// Small pieces that the local-API endpoints share: the cloud settings copied out of the configuration, the
// workspace rules of an organization id, storing a workspace bootstrap, the JSON body of a request, a settings
// change saved on the blocking pool, and the error answer of a failed step. (The lenient JSON member readers,
// string_member and its kin, are in common/json.hpp.)

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "cloud/api_client.hpp"
#include "cloud/cloud_settings.hpp"
#include "common/async_runtime.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "localui/http/http_types.hpp"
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

// Replaces the cached workspace with a bootstrap result fetched under `generation` (session_generation_for, read
// before the fetch), under the state mutex: nothing is stored when the session changed meanwhile. True when it was
// stored.
bool store_workspace(const DesktopRuntime& runtime, std::optional<std::uint64_t> generation,
                     cloud::WorkspaceBootstrap bootstrap);

// The request's JSON body; an empty object when the route's optional body was not sent.
const json& request_json(const LocalRequest& request);

// Applies `change` to the settings and saves them while the configuration mutex is held, on the blocking pool.
// Returns what `change` returns. A failed save leaves the change in effect for this run
// (DesktopRuntime::save_settings_locked) and sets the error status "Settings not saved: {error}"; given `saved`,
// the outcome of the save goes there instead, for the caller to answer. `change` is a named function object that
// outlives the wait.
template <class F>
auto change_and_save_settings(const DesktopRuntime& runtime, const F& change, Status* saved = nullptr)
    -> boost::asio::awaitable<std::invoke_result_t<const F&, DesktopConfig&>> {
  using Changed = std::invoke_result_t<const F&, DesktopConfig&>;
  Status outcome;
  auto change_and_save = [runtime, &change, &outcome] {
    return runtime.config->with([&](DesktopConfig& c) -> Changed {
      if constexpr (std::is_void_v<Changed>) {
        change(c);
        outcome = runtime.save_settings_locked(c);
      } else {
        Changed changed = change(c);
        outcome = runtime.save_settings_locked(c);
        return changed;
      }
    });
  };
  const auto report = [&] {
    if (saved != nullptr) {
      *saved = outcome;
    } else if (!outcome) {
      runtime.report_settings_not_saved(outcome.error());
    }
  };
  if constexpr (std::is_void_v<Changed>) {
    co_await run_blocking(runtime.runtime->blocking_pool(), change_and_save);
    report();
  } else {
    Changed changed = co_await run_blocking(runtime.runtime->blocking_pool(), change_and_save);
    report();
    co_return changed;
  }
}

// json_err with the outermost message of `error`.
HttpResponse error_answer(int status, const Error& error);

}  // namespace orvit::localui
