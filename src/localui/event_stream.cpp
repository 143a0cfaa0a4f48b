#include "localui/event_stream.hpp"

#include "localui/auth.hpp"

namespace orvit::localui {

HttpResponse handle_sse_events(std::string_view ui_token, UiEventBus& bus, const LocalRequest& request) {
  const std::optional<std::string> no_token;
  const auto& query_token = request.token_query ? request.token_query->token : no_token;
  if (!check_ui_auth(ui_token, request.headers, query_token)) return forbidden();
  HttpResponse res;
  res.content_type = "text/event-stream";
  res.event_stream = std::make_unique<UiEventReceiver>(bus.subscribe());
  return res;
}

}  // namespace orvit::localui
