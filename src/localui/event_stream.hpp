#pragma once
// GET "/local-api/events": the server-sent-event stream of the bus.

#include <string_view>

#include "common/event_bus.hpp"
#include "localui/http/http_types.hpp"

namespace orvit::localui {

// Access by header or by the "token" query key. On success subscribes a new receiver (it sees only pairs sent
// from now on) and answers a stream that the server feeds from it until the client goes away.
HttpResponse handle_sse_events(std::string_view ui_token, UiEventBus& bus, const LocalRequest& request);

}  // namespace orvit::localui
