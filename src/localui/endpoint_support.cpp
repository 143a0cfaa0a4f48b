#include "localui/endpoint_support.hpp"

#include "common/text.hpp"
#include "localui/auth.hpp"

namespace orvit::localui {

bool request_authorized(const DesktopRuntime& runtime, const LocalRequest& request, TokenPlace place) {
  std::optional<std::string> query_token;
  if (place == TokenPlace::kHeaderOrQuery && request.token_query) query_token = request.token_query->token;
  return check_ui_auth(runtime.ui_token, request.headers, query_token);
}

cloud::CloudSettings cloud_settings_of(const DesktopRuntime& runtime, bool personal_scope) {
  auto settings = runtime.config->with([](const DesktopConfig& c) { return cloud::cloud_settings_from(c); });
  if (personal_scope) settings.active_org_id.reset();
  return settings;
}

bool has_workspace_org(const DesktopRuntime& runtime) {
  return runtime.config->with([](const DesktopConfig& c) {
    return c.active_org_id && !text::trim(*c.active_org_id).empty() && !is_personal_org(*c.active_org_id);
  });
}

bool is_personal_org(std::string_view org_id) { return text::iequals_ascii(text::trim(org_id), "personal"); }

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
