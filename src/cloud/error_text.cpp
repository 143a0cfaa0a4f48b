#include "cloud/error_text.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace orvit::api_client {

namespace {

constexpr std::size_t kCapChars = 180;

std::string replace_em_dash(std::string s) {
  static constexpr std::string_view kEmDash = "\xE2\x80\x94";
  for (std::size_t pos = 0; (pos = s.find(kEmDash, pos)) != std::string::npos; ++pos) s.replace(pos, 3, "-");
  return s;
}

std::string cap(std::string s) {
  if (text::count_chars(s) <= kCapChars) return s;
  std::string out(text::take_chars(s, kCapChars));
  out += "...";
  return out;
}

std::string collapse_dash(std::string_view s) { return replace_em_dash(text::collapse_white_space(s)); }

std::string cloud_server_error(std::uint16_t status) { return fmt::format("Cloud server error (HTTP {})", status); }

// The first run of exactly three ASCII digits whose value is an HTTP error status (400..599).
std::string html_error_text(std::string_view page) {
  std::size_t i = 0;
  while (i < page.size()) {
    if (page[i] < '0' || page[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < page.size() && page[i] >= '0' && page[i] <= '9') ++i;
    if (i - start == 3) {
      const int value = (page[start] - '0') * 100 + (page[start + 1] - '0') * 10 + (page[start + 2] - '0');
      if (value >= 400 && value <= 599) return fmt::format("Cloud server error (HTTP {})", value);
    }
  }
  return "Cloud server error";
}

}  // namespace

bool looks_like_html_payload(std::string_view input) {
  // Only leading white space is dropped; a trailing part does not matter for the tests below.
  std::string_view s = input;
  while (!s.empty()) {
    std::size_t next = 0;
    if (!text::is_white_space(text::decode_utf8(s, next))) break;
    s.remove_prefix(next);
  }
  if (s.starts_with("<")) return true;
  const std::string lower = text::ascii_lower(s);
  for (std::string_view marker : {"<html", "<!doctype", "<head>", "<body"}) {
    if (text::contains(lower, marker)) return true;
  }
  return false;
}

std::string sanitize_error_string(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return "Request failed";
  if (looks_like_html_payload(trimmed)) return html_error_text(trimmed);
  return cap(collapse_dash(trimmed));
}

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
        return collapse_dash(msg);
      }
    }
  }
  if (looks_like_html_payload(trimmed)) return cloud_server_error(status);
  return cap(collapse_dash(trimmed));
}

}  // namespace orvit::api_client
