#include "localui/auth.hpp"

#include "common/error_text.hpp"

namespace orvit::localui {

namespace {

bool is_visible_ascii(std::string_view value) {
  for (const unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  }
  return true;
}

}  // namespace

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Keep the compiler from turning the loop into an early-exit comparison.
  volatile unsigned char result = diff;
  return result == 0;
}

bool check_ui_auth(std::string_view ui_token, const HeaderList& headers,
                   const std::optional<std::string>& query_token) {
  if (const auto header = headers.first(kUiTokenHeader); header && is_visible_ascii(*header)) {
    if (constant_time_equals(*header, ui_token)) return true;
  }
  return query_token && constant_time_equals(*query_token, ui_token);
}

HttpResponse json_err(int status, std::string_view message) {
  return HttpResponse::json_value(orvit::json{{"error", sanitize_error_string(message)}}, status);
}

HttpResponse forbidden() { return HttpResponse::empty(403); }

HttpResponse json_ok() { return HttpResponse::json_value(orvit::json{{"ok", true}}); }

std::optional<std::string> query_token(const LocalRequest& request) {
  return request.token_query ? request.token_query->token : std::nullopt;
}

AccessCheck ui_token_access(std::string ui_token) {
  return [ui_token = std::move(ui_token)](const LocalRequest& request) -> std::optional<HttpResponse> {
    if (check_ui_auth(ui_token, request.headers, query_token(request))) return std::nullopt;
    return forbidden();
  };
}

}  // namespace orvit::localui
