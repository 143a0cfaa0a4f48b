#include "localui/http/header_checks.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text.hpp"

namespace orvit::localui {

bool is_local_host(const HeaderList& headers, std::uint16_t port) {
  std::optional<std::string_view> host;
  for (const auto& [name, value] : headers.fields()) {
    if (!text::iequals_ascii(name, "host")) continue;
    if (host) return false;  // two Host fields: which one a proxy or the browser meant is unknown
    host = value;
  }
  const std::string suffix = ":" + std::to_string(port);
  if (!host || !host->ends_with(suffix)) return false;
  const std::string_view name = host->substr(0, host->size() - suffix.size());
  return name == "127.0.0.1" || text::iequals_ascii(name, "localhost");
}

bool is_header_name(std::string_view name) {
  constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenMarks.find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

}  // namespace orvit::localui
