#pragma once

namespace orvit::native_linux {

// True for a well-formed URI with a scheme (RFC 3986, ASCII only); false for NULL, empty or anything else. A text
// that fails here is never handed to a browser or handler.
bool is_well_formed_url(const char* text) noexcept;

}  // namespace orvit::native_linux
