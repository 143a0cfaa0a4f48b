#include "common/error_text.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace orvit {

namespace {

constexpr std::size_t kCapChars = 180;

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

namespace error_text {

std::string undash(std::string_view text) {
  static constexpr std::string_view kEmDash = "\xE2\x80\x94";
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos; (pos = text.find(kEmDash)) != std::string_view::npos; text.remove_prefix(pos + 3)) {
    out.append(text.substr(0, pos)).push_back('-');
  }
  out.append(text);
  return out;
}

std::string collapse_and_undash(std::string_view text) { return undash(text::collapse_white_space(text)); }

std::string cap_length(std::string s) {
  if (text::count_chars(s) <= kCapChars) return s;
  std::string out(text::take_chars(s, kCapChars));
  out += "...";
  return out;
}

}  // namespace error_text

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
  return error_text::cap_length(error_text::collapse_and_undash(trimmed));
}

}  // namespace orvit
