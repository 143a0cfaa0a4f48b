#include "localui/request_helpers.hpp"

#include "common/text.hpp"

namespace orvit::localui {

HttpResponse ok_answer() { return HttpResponse::json_value(json{{"ok", true}}); }

std::optional<std::string> body_string(const std::optional<json>& body, std::string_view key) {
  const std::string* value = body ? json_member::string(*body, key) : nullptr;
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::string body_trimmed(const std::optional<json>& body, std::string_view key) {
  const std::string* value = body ? json_member::string(*body, key) : nullptr;
  return value != nullptr ? std::string(text::trim(*value)) : std::string();
}

bool body_true(const std::optional<json>& body, std::string_view key) {
  return body && json_member::boolean(*body, key) == true;
}

bool body_has(const std::optional<json>& body, std::string_view key) {
  return body && json_member::find(*body, key) != nullptr;
}

}  // namespace orvit::localui
