#include "cloud/error_text.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace orvit::api_client {

namespace {

std::string cloud_server_error(std::uint16_t status) { return fmt::format("Cloud server error (HTTP {})", status); }

}  // namespace

std::string clean_http_error_message(std::uint16_t status, std::string_view body) {
  const std::string_view trimmed = text::trim(body);
  if (trimmed.empty()) return cloud_server_error(status);
  if (auto parsed = parse_json_strict(trimmed); parsed && parsed->is_object()) {
    const json& object = *parsed;
    const json* message = nullptr;
    if (auto it = object.find("error"); it != object.end() && it->is_string()) {
      message = &*it;
    } else if (const json::json_pointer ptr("/error/message"); object.contains(ptr) && object.at(ptr).is_string()) {
      message = &object.at(ptr);
    } else if (auto it2 = object.find("message"); it2 != object.end() && it2->is_string()) {
      message = &*it2;
    }
    if (message != nullptr) {
      const std::string& raw = message->get_ref<const std::string&>();
      const std::string_view msg = text::trim(raw);
      if (!msg.empty()) {
        if (looks_like_html_payload(msg)) return cloud_server_error(status);
        return error_text::collapse_and_undash(msg);
      }
    }
  }
  if (looks_like_html_payload(trimmed)) return cloud_server_error(status);
  return error_text::cap_length(error_text::collapse_and_undash(trimmed));
}

}  // namespace orvit::api_client
