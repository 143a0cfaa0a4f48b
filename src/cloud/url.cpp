#include "cloud/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "common/text.hpp"

namespace orvit::cloud {

std::string percent_encode(std::string_view value) { return boost::urls::encode(value, boost::urls::unreserved_chars); }

std::string base_url(std::string_view server_url) {
  std::string_view trimmed = text::trim(server_url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::string cloud_url(std::string_view server_url, std::string_view path_and_query) {
  return base_url(server_url) + std::string(path_and_query);
}

}  // namespace orvit::cloud
