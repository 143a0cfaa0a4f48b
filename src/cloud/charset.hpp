#pragma once
// Reply text decoding by the charset of the reply's content type.

#include <string>
#include <string_view>

namespace orvit::cloud {

// `body` decoded by the "charset" parameter of `content_type` into UTF-8. UTF-8 is the default, and an unknown
// charset falls back to it; ill-formed sequences become U+FFFD. Never fails.
std::string decode_reply_text(std::string_view body, std::string_view content_type);

}  // namespace orvit::cloud
