#pragma once
// Reading the members of a JSON request body: a member that is missing, or not of the expected JSON type, counts
// as absent (the body itself may be any JSON value).

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace orvit::localui {

// `body[key]` when `body` is an object holding a string there.
std::optional<std::string> body_string(const std::optional<json>& body, std::string_view key);
// The same string trimmed; the empty text when absent.
std::string body_trimmed(const std::optional<json>& body, std::string_view key);
// True only when `body[key]` is the JSON boolean true.
bool body_true(const std::optional<json>& body, std::string_view key);
// Whether `body` is an object with the member `key`, of any type.
bool body_has(const std::optional<json>& body, std::string_view key);

}  // namespace orvit::localui
