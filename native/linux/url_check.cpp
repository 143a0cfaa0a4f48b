#include "native/linux/url_check.hpp"

#include <boost/url/parse.hpp>
#include <string_view>

namespace orvit::native_linux {

bool is_well_formed_url(const char* text) noexcept {
  if (text == nullptr || text[0] == '\0') return false;
  try {
    return boost::urls::parse_uri(std::string_view(text)).has_value();
  } catch (...) {
    return false;
  }
}

}  // namespace orvit::native_linux
