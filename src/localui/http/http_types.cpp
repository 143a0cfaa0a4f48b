#include "localui/http/http_types.hpp"

#include "common/text.hpp"

namespace orvit::localui {

std::optional<std::string_view> HeaderList::first(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (text::iequals_ascii(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

HttpResponse HttpResponse::empty(int status) {
  HttpResponse r;
  r.status = status;
  return r;
}

HttpResponse HttpResponse::json_value(const orvit::json& value, int status) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json";
  r.body = dump_compact(value);
  return r;
}

HttpResponse HttpResponse::html(std::string page) {
  HttpResponse r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(page);
  return r;
}

}  // namespace orvit::localui
