#include "localui/http/sse_format.hpp"

namespace orvit::localui {

void append_sse_event(std::string& out, std::string_view name, std::string_view data) {
  out.append("event: ").append(name).push_back('\n');
  for (;;) {
    const auto end = data.find_first_of("\r\n");
    out.append("data: ").append(data.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) break;
    const std::size_t skip = (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1;
    data.remove_prefix(end + skip);
  }
  out.push_back('\n');
}

}  // namespace orvit::localui
