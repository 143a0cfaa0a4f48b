#pragma once
// Display text for a refused cloud call. Pure functions that never fail and accept any bytes. The general rule
// for any error text, sanitize_error_string, and the HTML test live in common/error_text.hpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_text.hpp"

namespace orvit::api_client {

// Display text for a non-2xx cloud reply: the JSON message ("error", "/error/message", "message") uncapped, or
// the body collapsed and capped; HTML or blank gives "Cloud server error (HTTP {status})".
std::string clean_http_error_message(std::uint16_t status, std::string_view body);

using orvit::looks_like_html_payload;
using orvit::sanitize_error_string;

}  // namespace orvit::api_client

namespace orvit {
using api_client::clean_http_error_message;
}  // namespace orvit
