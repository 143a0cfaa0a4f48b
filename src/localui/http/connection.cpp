#include "localui/http/connection.hpp"

#include "common/no_throw.hpp"
#include "common/text.hpp"
#include "localui/http/header_checks.hpp"

namespace orvit::localui::server_detail {

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
// The slowest body worth waiting for, in bytes per millisecond (about 1 MiB a second).
constexpr std::uint64_t kSlowestBodyBytesPerMs = 1024;
// How long and how much a connection closing with a request still arriving reads on (see linger()).
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerMostBytes = 4 * 1024 * 1024;

}  // namespace

bool is_malformed_request(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream;
}

HttpResponse rejection_response(const Rejection& r) {
  HttpResponse res;
  res.status = r.status;
  res.content_type = "text/plain; charset=utf-8";
  res.body = r.text;
  return res;
}

bool expects_continue(const HeaderList& headers) {
  const auto expect = headers.first("expect");
  return expect && text::iequals_ascii(*expect, "100-continue");
}

std::optional<std::uint64_t> declared_length(const RequestParser& parser) {
  const auto length = parser.content_length();
  if (!length) return std::nullopt;
  return *length;
}

std::chrono::milliseconds body_timeout(const ServerOptions& options, std::uint64_t most_bytes) {
  return options.read_timeout + std::chrono::milliseconds(most_bytes / kSlowestBodyBytesPerMs);
}

void Connection::shed() {
  if (!server->stopping && !server->connections.sheddable(id)) return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

boost::asio::awaitable<bool> Connection::serve_one(RequestParser& parser) {
  // Head: the Host check, the route and the extractors that need only the head.
  const auto& head = parser.get();
  const bool keep_alive = head.keep_alive();
  LocalRequest request;
  for (const auto& field : head) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  if (!is_local_host(request.headers, server->port)) {
    auto res = HttpResponse::empty(403);
    co_return co_await write_response(res, false);
  }
  request.method = std::string(head.method_string());
  const std::string_view target = head.target();
  const auto qmark = target.find('?');
  request.path = std::string(target.substr(0, qmark));
  const std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);

  const auto match = server->router->match(request.method, request.path);
  if (auto early = head_refusal(match, query, parser, request)) {
    // A client waiting for "100 Continue" never sends the body of a refused request: answer and close.
    const bool can_go_on = !expects_continue(request.headers) && co_await discard_body(parser);
    co_return co_await write_response(*early, keep_alive && can_go_on);
  }

  // Body: streamed to the handler as it arrives, or read whole and extracted.
  const Route& route = *match.route;
  if (route.spec.body == BodyKind::kMultipart) co_return co_await serve_streamed(parser, route, std::move(request));
  if (!co_await read_body(parser, route.spec, request.headers)) co_return false;
  set_phase(ConnectionPhase::kBusy);
  if (auto r = extract_body(route.spec, std::move(parser.get().body()), request)) {
    auto res = rejection_response(*r);
    co_return co_await write_response(res, keep_alive);
  }

  // Answer.
  HttpResponse response = co_await run_handler(route, std::move(request));
  if (response.event_stream) {
    co_await stream_events(*response.event_stream);
    co_return false;
  }
  co_return co_await write_response(response, keep_alive);
}

boost::asio::awaitable<void> Connection::run() {
  for (;;) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // each route's limit is applied once the route is known
    if (!co_await read_head(parser)) break;
    if (!co_await serve_one(parser)) break;
  }
  boost::system::error_code ignored;
  if (unread_request_bytes) co_await linger();
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

boost::asio::awaitable<void> Connection::linger() {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::size_t dropped = 0;
  char sink[16 * 1024];
  while (dropped < kLingerMostBytes) {
    stream.expires_after(kLingerTime);
    auto [ec, n] = co_await stream.async_read_some(boost::asio::buffer(sink), kNoThrow);
    if (ec) break;
    dropped += n;
  }
}

}  // namespace orvit::localui::server_detail
