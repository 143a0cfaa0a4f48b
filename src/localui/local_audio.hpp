#pragma once
// Local audio answers: a spool recording served with byte ranges so that the page's audio element can seek,
// streamed from the file in pieces (a four-hour meeting is about 920 MB).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "localui/http/http_types.hpp"

namespace orvit {
class AsyncRuntime;
}

namespace orvit::localui {

// One range of a `Range` value for a file of `length` bytes: "bytes=" then start-end, start- (to the end) or
// -count (the last count bytes); only the first of several ranges counts. Both bounds inclusive; an end past the
// file is cut to its last byte. None for length 0, a value without "bytes=", a start at or past the end, an end
// below the start, a suffix count of 0 and anything that is not a decimal number.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_local_byte_range(std::string_view value,
                                                                              std::uint64_t length);

// The `Range` header of a request when it is visible ASCII (HTAB and printable characters), else none.
std::optional<std::string> visible_range_header(const HeaderList& headers);

// The answer for a local WAV. A file that cannot be opened as a regular file (never through a link), or that holds
// no more than the 44-byte header, is 404 with an empty body. With a `range` value: 206 with that span (or 416
// with `Content-Range` "bytes */{length}" when it is not satisfiable), or the whole file when the span cannot be
// read. Otherwise 200 with the whole file. Audio answers carry `Content-Type` "audio/wav", `Accept-Ranges`
// "bytes", the length, and with a `download_name` `Content-Disposition` "attachment; filename=\"{name}\"" (the
// server refuses a value holding control characters with 500). The file is opened and its first piece read on the
// blocking pool before the answer starts; the rest streams from the open file.
boost::asio::awaitable<HttpResponse> serve_local_audio_file(std::shared_ptr<AsyncRuntime> runtime,
                                                            std::filesystem::path path,
                                                            std::optional<std::string> range,
                                                            std::optional<std::string> download_name);

// "attachment; filename=\"{name}\"": the `Content-Disposition` value of a download.
std::string attachment_disposition(std::string_view file_name);

}  // namespace orvit::localui
