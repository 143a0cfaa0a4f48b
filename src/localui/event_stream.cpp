#include "localui/event_stream.hpp"

#include "localui/auth.hpp"

namespace orvit::localui {

HttpResponse handle_sse_events(std::string_view ui_token, UiEventBus& bus, const LocalRequest& request) {
  if (!check_ui_auth(ui_token, request.headers, query_token(request))) return forbidden();
  HttpResponse res;
  res.content_type = "text/event-stream";
  res.event_stream = std::make_unique<UiEventReceiver>(bus.subscribe());
  return res;
}

}  // namespace orvit::localui
