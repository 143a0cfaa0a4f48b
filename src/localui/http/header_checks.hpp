#pragma once
// Header rules of the local UI server that hold before any route is looked at: which Host a request must name,
// and what an answer header may hold.

#include <cstdint>
#include <string_view>

#include "localui/http/http_types.hpp"

namespace orvit::localui {

// True when the request has exactly one Host field and it names this server as the pages do: "127.0.0.1:{port}" or
// "localhost:{port}" (the name in any ASCII case). A page served from any other name (one that DNS rebinding points
// at 127.0.0.1) sends its own name and is refused.
bool is_local_host(const HeaderList& headers, std::uint16_t port);

// An answer header name: a non-empty HTTP token.
bool is_header_name(std::string_view name);
// An answer header value: no control character but HTAB (a CR or LF would let the value start a header or an
// answer of its own).
bool is_header_value(std::string_view value);

}  // namespace orvit::localui
