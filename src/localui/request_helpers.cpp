#include "localui/request_helpers.hpp"

#include "common/text.hpp"
#include "localui/auth.hpp"

namespace orvit::localui {

namespace {

const json* member(const std::optional<json>& body, std::string_view key) {
  if (!body || !body->is_object()) return nullptr;
  const auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

}  // namespace

bool header_authorized(const DesktopRuntime& runtime, const LocalRequest& request) {
  return check_ui_auth(runtime.ui_token, request.headers, std::nullopt);
}

HttpResponse ok_answer() { return HttpResponse::json_value(json{{"ok", true}}); }

std::optional<std::string> body_string(const std::optional<json>& body, std::string_view key) {
  const json* value = member(body, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string body_trimmed(const std::optional<json>& body, std::string_view key) {
  const auto value = body_string(body, key);
  return value ? std::string(text::trim(*value)) : std::string();
}

bool body_true(const std::optional<json>& body, std::string_view key) {
  const json* value = member(body, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool body_has(const std::optional<json>& body, std::string_view key) { return member(body, key) != nullptr; }

}  // namespace orvit::localui
