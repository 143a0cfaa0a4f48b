#include "cloud/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "common/text.hpp"

namespace orvit::cloud {

std::string percent_encode(std::string_view value) { return boost::urls::encode(value, boost::urls::unreserved_chars); }

std::string encode_id(std::string_view id) { return text::is_path_id(id) ? percent_encode(id) : std::string(); }

std::string base_url(std::string_view server_url) {
  std::string_view trimmed = text::trim(server_url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

Status check_path_segments(std::string_view path_and_query) {
  std::string_view path = path_and_query.substr(0, path_and_query.find('?'));
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") {
      return fail(Error("The request names an invalid id", ErrorKind::kOther));
    }
    if (slash == std::string_view::npos) return {};
    path.remove_prefix(slash + 1);
  }
}

std::string cloud_url(std::string_view server_url, std::string_view path_and_query) {
  return base_url(server_url) + std::string(path_and_query);
}

}  // namespace orvit::cloud
