#pragma once
// Cloud URL building: the server URL followed directly by a path under "/api/", with ids and free text
// percent-encoded (every byte except ASCII letters, digits, "-", ".", "_" and "~" as "%" and two uppercase hex
// digits).

#include <string>
#include <string_view>

namespace orvit::cloud {

std::string percent_encode(std::string_view value);

// `server_url` with surrounding white space and every trailing "/" removed.
std::string base_url(std::string_view server_url);

// base_url(server_url) followed directly by `path_and_query` (which starts with "/").
std::string cloud_url(std::string_view server_url, std::string_view path_and_query);

}  // namespace orvit::cloud
