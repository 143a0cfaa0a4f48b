#include "localui/http/connection.hpp"

#include <malloc.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/no_throw.hpp"
#include "common/text.hpp"
#include "localui/http/header_checks.hpp"

namespace orvit::localui::server_detail {

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
// How long and how much a connection closing with a request still arriving reads on (see linger()).
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerMostBytes = 4 * 1024 * 1024;
// A body at least this large leaves enough freed memory behind (its text and its parsed form) to hand back.
constexpr std::size_t kReturnMemoryAfterBytes = 256 * 1024;

// Hands the allocator's free memory back to the system. The worker threads' arenas keep what a burst of large
// bodies freed otherwise, and the resident size would stay at the burst's peak.
void return_free_memory() { ::malloc_trim(0); }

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
  // Whole MiB and the rest apart, so that no declared length overflows the product.
  const auto per_mib_ms = static_cast<std::uint64_t>(options.body_time_per_mib.count());
  const std::uint64_t ms = most_bytes / kMiB * per_mib_ms + most_bytes % kMiB * per_mib_ms / kMiB;
  return options.read_timeout + std::chrono::milliseconds(ms);
}

void Connection::shed() {
  if (!server->stopping && !server->connections.sheddable(id)) return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

boost::asio::awaitable<bool> Connection::serve_one(RequestParser& parser) {
  // Head: the Host and Origin checks, the route, and the path and query extractors.
  const auto& head = parser.get();
  const bool keep_alive = head.keep_alive();
  LocalRequest request;
  for (const auto& field : head) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  if (!is_local_host(request.headers, server->port) || !is_own_origin(request.headers, server->port)) {
    auto res = HttpResponse::empty(403);
    co_return co_await write_response(res, false);
  }
  request.method = std::string(head.method_string());
  const std::string_view target = head.target();
  const auto qmark = target.find('?');
  request.path = std::string(target.substr(0, qmark));
  const std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);

  const auto match = server->router->match(request.method, request.path);
  if (auto early = head_refusal(match, query, request)) {
    co_return co_await answer_head_refusal(*early, parser, request.headers, keep_alive);
  }
  const Route& route = *match.route;

  // Access: the route's own check, before any body byte is read.
  if (!co_await pass_access_check(route, request, parser)) co_return false;

  // Body: the checks its head allows (type, declared length), then the body streamed to the handler as it arrives,
  // or read whole and extracted.
  if (auto r = check_body_head(route.spec, request.headers, declared_length(parser))) {
    auto res = rejection_response(*r);
    co_return co_await answer_head_refusal(res, parser, request.headers, keep_alive);
  }
  if (route.spec.body == BodyKind::kMultipart) co_return co_await serve_streamed(parser, route, std::move(request));
  if (!co_await read_body(parser, route.spec, request.headers)) co_return false;
  set_phase(ConnectionPhase::kBusy);
  const bool large_body = parser.get().body().size() >= kReturnMemoryAfterBytes;
  if (auto r = extract_body(route.spec, std::move(parser.get().body()), request)) {
    if (large_body) return_free_memory();
    auto res = rejection_response(*r);
    co_return co_await write_response(res, keep_alive);
  }

  // Answer.
  HttpResponse response;
  if (route.spec.cancel_when_client_leaves) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto handled = co_await (run_handler(route, std::move(request)) || watch_for_departure(stream.socket()));
    if (handled.index() == 1) co_return false;  // the client left: nobody reads an answer
    response = std::move(std::get<0>(handled));
  } else {
    response = co_await run_handler(route, std::move(request));
  }
  if (large_body) return_free_memory();  // the request, its body and its parsed form are gone with the handler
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
  stream.expires_after(kLingerTime);  // for the whole of it, not for each read
  while (dropped < kLingerMostBytes) {
    auto [ec, n] = co_await stream.async_read_some(boost::asio::buffer(sink), kNoThrow);
    if (ec) break;
    dropped += n;
  }
}

}  // namespace orvit::localui::server_detail
