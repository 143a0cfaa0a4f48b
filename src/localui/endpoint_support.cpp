#include "localui/endpoint_support.hpp"

#include "common/text.hpp"
#include "localui/auth.hpp"
#include "meetings/meeting_ops.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::localui {

cloud::CloudSettings cloud_settings_of(const DesktopRuntime& runtime, bool personal_scope) {
  auto settings = copy_cloud_settings(runtime);
  if (personal_scope) settings.active_org_id.reset();
  return settings;
}

bool is_personal_org(std::string_view org_id) { return text::iequals_ascii(text::trim(org_id), "personal"); }

bool names_workspace_org(std::string_view org_id) { return !text::trim(org_id).empty() && !is_personal_org(org_id); }

bool has_workspace_org(const DesktopRuntime& runtime) {
  return runtime.config->with(
      [](const DesktopConfig& c) { return c.active_org_id && names_workspace_org(*c.active_org_id); });
}

bool store_workspace(const DesktopRuntime& runtime, std::optional<std::uint64_t> generation,
                     cloud::WorkspaceBootstrap bootstrap) {
  return runtime.state->with(
      [&](RuntimeMutableState& s) { return replace_cached_workspace_if_current(s, generation, std::move(bootstrap)); });
}

const json& request_json(const LocalRequest& request) {
  static const json empty = json::object();
  return request.json_body ? *request.json_body : empty;
}

HttpResponse error_answer(int status, const Error& error) { return json_err(status, error.message()); }

}  // namespace orvit::localui
