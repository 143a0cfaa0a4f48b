#include "localui/body_fields.hpp"

#include "common/text.hpp"

namespace orvit::localui {

namespace {

const json* member(const std::optional<json>& body, std::string_view key) {
  if (!body || !body->is_object()) return nullptr;
  const auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

}  // namespace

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
