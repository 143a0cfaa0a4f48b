#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/no_throw.hpp"
#include "localui/http/connection.hpp"

namespace orvit::localui::server_detail {

boost::asio::awaitable<bool> Connection::discard_body(RequestParser& parser) {
  if (parser.is_done()) co_return true;
  const auto length = parser.content_length();
  if (length && *length > kDefaultBodyLimit) co_return false;
  parser.body_limit(kDefaultBodyLimit);
  stream.expires_after(body_timeout(options(), length.value_or(kDefaultBodyLimit)));
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  co_return !ec;
}

boost::asio::awaitable<bool> Connection::read_body(RequestParser& parser, const RouteSpec& spec,
                                                   const HeaderList& headers) {
  parser.body_limit(spec.body_limit);
  if (parser.is_done()) co_return true;
  // Clients such as curl hold a large body back until they are told to go on.
  if (expects_continue(headers)) {
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    stream.expires_after(options().write_timeout);
    auto [ec, n] = co_await http::async_write(stream, go_on, kNoThrow);
    if (ec) co_return false;
  }
  stream.expires_after(body_timeout(options(), declared_length(parser).value_or(spec.body_limit)));
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  if (ec == http::error::body_limit) {
    auto res = rejection_response({413, "Failed to buffer the request body: length limit exceeded"});
    unread_request_bytes = true;
    co_await write_response(res, false);
    co_return false;
  }
  if (is_malformed_request(ec)) {
    auto res = rejection_response({400, "Failed to read the request body"});
    co_await write_response(res, false);
    co_return false;
  }
  co_return !ec;
}

boost::asio::awaitable<bool> Connection::serve_streamed(RequestParser& parser, const Route& route,
                                                        LocalRequest request) {
  using namespace boost::asio::experimental::awaitable_operators;
  const bool keep_alive = parser.get().keep_alive();
  const bool wants_continue = expects_continue(request.headers);
  const auto limit = route.spec.body_limit;
  request.content_type = std::string(request.headers.first("content-type").value_or(""));
  set_phase(ConnectionPhase::kBusy);
  auto body = std::make_shared<StreamedRequestBody>(stream, buffer, parser, limit, wants_continue,
                                                    options().write_timeout, body_timeout(options(), limit));
  request.body_reader = body;
  auto handled = co_await (run_handler(route, std::move(request)) || watch_for_departure(stream.socket(), *body));
  if (handled.index() == 1) {
    body->close();
    co_return false;  // the client left: nobody reads an answer
  }
  // A body the handler left unread is dropped when that is cheap; otherwise the connection closes.
  const bool can_go_on = keep_alive && co_await body->discard_rest(kDefaultBodyLimit);
  unread_request_bytes = !body->done();
  body->close();
  co_return co_await write_response(std::get<0>(handled), can_go_on);
}

}  // namespace orvit::localui::server_detail
