#pragma once
// The access rule of the local API and its error answer.

#include <optional>
#include <string_view>

#include "localui/http/http_types.hpp"

namespace orvit::localui {

inline constexpr std::string_view kUiTokenHeader = "x-orvit-desktop-token";

// Byte-for-byte equality whose running time does not depend on where the texts differ (only on their lengths).
bool constant_time_equals(std::string_view a, std::string_view b);

// True when the first `x-orvit-desktop-token` header is visible ASCII equal to `ui_token`, or else when
// `query_token` is given and equal to it. A wrong header does not stop a correct query token.
bool check_ui_auth(std::string_view ui_token, const HeaderList& headers, const std::optional<std::string>& query_token);

// The local API's error answer: `status` with {"error": sanitize_error_string(message)}.
HttpResponse json_err(int status, std::string_view message);

// The answer to a failed access check: 403 with an empty body.
HttpResponse forbidden();

// The plain success answer: 200 with {"ok":true}.
HttpResponse json_ok();

// The "token" query key of a request whose route reads the token query, for check_ui_auth; none otherwise.
std::optional<std::string> query_token(const LocalRequest& request);

}  // namespace orvit::localui
