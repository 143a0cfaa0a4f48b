#include "localui/endpoint_support.hpp"

#include "common/text.hpp"
#include "localui/auth.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::localui {

cloud::CloudSettings cloud_settings_of(const DesktopRuntime& runtime, bool personal_scope) {
  auto settings = runtime.config->with([](const DesktopConfig& c) { return cloud::cloud_settings_from(c); });
  if (personal_scope) settings.active_org_id.reset();
  return settings;
}

bool is_personal_org(std::string_view org_id) { return text::iequals_ascii(text::trim(org_id), "personal"); }

bool names_workspace_org(std::string_view org_id) { return !text::trim(org_id).empty() && !is_personal_org(org_id); }

bool has_workspace_org(const DesktopRuntime& runtime) {
  return runtime.config->with(
      [](const DesktopConfig& c) { return c.active_org_id && names_workspace_org(*c.active_org_id); });
}

void store_workspace(const DesktopRuntime& runtime, cloud::WorkspaceBootstrap bootstrap) {
  runtime.state->with([&](RuntimeMutableState& s) { replace_cached_workspace(s, std::move(bootstrap)); });
}

std::optional<std::string> string_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> trimmed_member(const json& object, std::string_view key) {
  auto value = string_member(object, key);
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

HttpResponse error_answer(int status, const Error& error) { return json_err(status, error.message()); }

}  // namespace orvit::localui
