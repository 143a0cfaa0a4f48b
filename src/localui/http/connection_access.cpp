#include "localui/http/connection.hpp"

namespace orvit::localui::server_detail {

boost::asio::awaitable<bool> Connection::pass_access_check(const Route& route, const LocalRequest& request,
                                                           const RequestParser& parser) {
  if (!route.access) co_return true;
  auto refused = route.access(request);
  if (!refused) co_return true;
  // Nothing of the body is read or waited for: the answer goes out at once and the connection closes. What the
  // client still sends is dropped for a short, bounded time so that the answer is not lost to a reset.
  unread_request_bytes = !parser.is_done();
  co_await write_response(*refused, false);
  co_return false;
}

}  // namespace orvit::localui::server_detail
