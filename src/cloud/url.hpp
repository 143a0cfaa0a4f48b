#pragma once
// Cloud URL building: the server URL followed directly by a path under "/api/", with ids and free text
// percent-encoded (every byte except ASCII letters, digits, "-", ".", "_" and "~" as "%" and two uppercase hex
// digits).

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvit::cloud {

std::string percent_encode(std::string_view value);

// `id` percent-encoded as one path segment; empty when it is no path id (text::is_path_id), which makes the path one
// that check_path_segments refuses, so such an id is never sent.
std::string encode_id(std::string_view id);

// `server_url` with surrounding white space and every trailing "/" removed.
std::string base_url(std::string_view server_url);

// Fails when a segment of the path (before any "?") is empty, "." or "..": an id that would make the request reach
// another path of the service. Ids are percent-encoded, so no other byte of theirs can.
Status check_path_segments(std::string_view path_and_query);

// base_url(server_url) followed directly by `path_and_query` (which starts with "/").
std::string cloud_url(std::string_view server_url, std::string_view path_and_query);

}  // namespace orvit::cloud
