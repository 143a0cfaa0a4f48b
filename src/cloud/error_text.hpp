#pragma once
// Display text for errors: every error that reaches the user passes through one of these. Pure functions that
// never fail and accept any bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvit::api_client {

// One short line for any error text: "Request failed" when blank; "Cloud server error" (with the first HTTP
// error status found) for an HTML page; else white space collapsed, em dashes as "-", capped at 180 characters.
std::string sanitize_error_string(std::string_view text);

// Display text for a non-2xx cloud reply: the JSON message ("error", "/error/message", "message") uncapped, or
// the body collapsed and capped; HTML or blank gives "Cloud server error (HTTP {status})".
std::string clean_http_error_message(std::uint16_t status, std::string_view body);

// Whether `text` is an HTML page (a proxy's error page rather than a message of the service).
bool looks_like_html_payload(std::string_view text);

}  // namespace orvit::api_client

namespace orvit {
using api_client::clean_http_error_message;
using api_client::sanitize_error_string;
}  // namespace orvit
