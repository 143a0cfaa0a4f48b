#pragma once
// The one text rule for errors shown to the user (status line, local API answers, stored upload errors). Pure
// functions that never fail and accept any bytes.

#include <string>
#include <string_view>

namespace orvit {

// One short line for any error text: "Request failed" when blank; "Cloud server error" (with the first HTTP
// error status found) for an HTML page; else white space collapsed, em dashes as "-", capped at 180 characters.
std::string sanitize_error_string(std::string_view text);

// Whether `text` is an HTML page (a proxy's error page rather than a message of the service).
bool looks_like_html_payload(std::string_view text);

namespace error_text {

// Every em dash (U+2014) replaced by "-"; nothing else changes.
std::string undash(std::string_view text);
// White space collapsed to single spaces, trimmed, every em dash replaced by "-".
std::string collapse_and_undash(std::string_view text);
// `text` cut to 180 characters with "..." appended when it was longer.
std::string cap_length(std::string text);

}  // namespace error_text

}  // namespace orvit
