#pragma once
// Server-sent-event framing of the event stream.

#include <string>
#include <string_view>

namespace orvit::localui {

// The keep-alive comment: a ":" line and an empty line.
inline constexpr std::string_view kSseKeepAlive = ":\n\n";

// "event: {name}\n", one "data: {line}\n" per line of `data` (CR LF, LF and CR all end a line), then "\n".
void append_sse_event(std::string& out, std::string_view name, std::string_view data);

}  // namespace orvit::localui
