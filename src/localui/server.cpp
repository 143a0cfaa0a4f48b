#include "localui/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/sse_format.hpp"

namespace orvit::localui {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using Clock = std::chrono::steady_clock;
using RequestParser = http::request_parser<http::string_body>;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kMaxEventsPerWrite = kUiEventBusCapacity;

// Writes one ordinary answer. Returns whether the connection may serve another request.
asio::awaitable<bool> write_response(beast::tcp_stream& stream, HttpResponse& res, bool keep_alive) {
  http::response<http::string_body> out;
  out.version(11);
  out.result(static_cast<unsigned>(res.status));
  if (!res.content_type.empty()) out.set(http::field::content_type, res.content_type);
  for (const auto& [name, value] : res.headers) out.set(name, value);
  out.body() = std::move(res.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  auto [ec, written] = co_await http::async_write(stream, out, use_tuple);
  co_return !ec && keep_alive;
}

HttpResponse rejection_response(const Rejection& r) {
  HttpResponse res;
  res.status = r.status;
  res.content_type = "text/plain; charset=utf-8";
  res.body = r.text;
  return res;
}

// Reads and drops the body of a request refused before its body was read, when that is cheap; otherwise the
// connection is closed after the answer. Returns whether the connection can go on.
asio::awaitable<bool> discard_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser) {
  if (parser.is_done()) co_return true;
  const auto length = parser.content_length();
  if (length && *length > kDefaultBodyLimit) co_return false;
  parser.body_limit(kDefaultBodyLimit);
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
  co_return !ec;
}

bool expects_continue(const HeaderList& headers) {
  const auto expect = headers.first("expect");
  return expect && text::iequals_ascii(*expect, "100-continue");
}

// Completes when the client sends anything or goes away; an event stream expects nothing from it.
asio::awaitable<void> watch_peer(tcp::socket& socket, std::shared_ptr<WakeChannel> wake, std::shared_ptr<bool> gone) {
  char byte = 0;
  co_await socket.async_read_some(asio::buffer(&byte, 1), use_tuple);
  *gone = true;
  wake->try_send(boost::system::error_code{});
}

std::optional<std::uint64_t> declared_length(const RequestParser& parser) {
  const auto length = parser.content_length();
  if (!length) return std::nullopt;
  return *length;
}

asio::awaitable<bool> write_chunk(beast::tcp_stream& stream, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(bytes)), use_tuple);
  co_return !ec;
}

// Serves one event stream until the client leaves, a write fails or the bus closes. Runs on the connection's
// strand; the bus wakes it through a one-slot channel, so a send never waits for this stream.
asio::awaitable<void> stream_events(beast::tcp_stream& stream, UiEventReceiver& rx, Clock::duration keepalive) {
  auto exec = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(exec, 1);
  rx.set_waker([wake] { wake->try_send(boost::system::error_code{}); });
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-cache");
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer{head};
  auto [ec, written] = co_await http::async_write_header(stream, serializer, use_tuple);
  auto gone = std::make_shared<bool>(false);
  if (!ec) asio::co_spawn(exec, watch_peer(stream.socket(), wake, gone), asio::detached);
  asio::steady_timer timer(exec);
  auto deadline = Clock::now() + keepalive;
  bool closed = false;
  std::string out;
  while (!ec && !*gone) {
    out.clear();
    std::shared_ptr<const UiEvent> event;
    for (std::size_t i = 0; i < kMaxEventsPerWrite && !closed; ++i) {
      const auto status = rx.try_recv(event);
      if (status == UiEventReceiver::Status::kEvent) {
        append_sse_event(out, event->name, event->data);
      } else if (status == UiEventReceiver::Status::kClosed) {
        closed = true;
      } else if (status == UiEventReceiver::Status::kEmpty) {
        break;
      }  // kLagged: the lost pairs are skipped silently
    }
    if (!out.empty()) {
      if (!co_await write_chunk(stream, out)) break;
      deadline = Clock::now() + keepalive;
      continue;
    }
    if (closed) {
      co_await asio::async_write(stream, http::make_chunk_last(), use_tuple);
      break;
    }
    timer.expires_at(deadline);
    auto woke = co_await (wake->async_receive(use_tuple) || timer.async_wait(use_tuple));
    if (woke.index() == 1 && Clock::now() >= deadline) {
      if (!co_await write_chunk(stream, kSseKeepAlive)) break;
      deadline = Clock::now() + keepalive;
    }
  }
  rx.set_waker({});
}

struct Connection {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::shared_ptr<const Router> router;
  ServerOptions options;

  // Serves one request whose head is in `parser`. Returns whether to read another request.
  asio::awaitable<bool> serve_one(RequestParser& parser) {
    const auto& head = parser.get();
    const bool keep_alive = head.keep_alive();
    LocalRequest request;
    request.method = std::string(head.method_string());
    const std::string_view target = head.target();
    const auto qmark = target.find('?');
    request.path = std::string(target.substr(0, qmark));
    const std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
    for (const auto& field : head) request.headers.add(std::string(field.name_string()), std::string(field.value()));

    const auto match = router->match(request.method, request.path);
    std::optional<HttpResponse> early;
    if (match.outcome == Router::Match::Outcome::kNotFound) {
      early = HttpResponse::empty(404);
    } else if (match.outcome == Router::Match::Outcome::kMethodNotAllowed) {
      early = HttpResponse::empty(405);
      std::string allow;
      for (const auto& m : match.allowed) allow += (allow.empty() ? "" : ",") + m;
      early->headers.emplace_back("Allow", allow);
    } else if (auto r = extract_path_and_query(match, query, request)) {
      early = rejection_response(*r);
    } else if (auto r2 = check_body_head(match.route->spec, request.headers, declared_length(parser))) {
      early = rejection_response(*r2);
    }
    if (early) {
      // A client waiting for "100 Continue" never sends the body of a refused request: answer and close.
      const bool can_go_on = !expects_continue(request.headers) && co_await discard_body(stream, buffer, parser);
      co_return co_await write_response(stream, *early, keep_alive && can_go_on);
    }

    const Route& route = *match.route;
    parser.body_limit(route.spec.body_limit);
    if (!parser.is_done()) {
      // Clients such as curl hold a large body back until they are told to go on.
      if (expects_continue(request.headers)) {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        auto [ec, n] = co_await http::async_write(stream, go_on, use_tuple);
        if (ec) co_return false;
      }
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (ec == http::error::body_limit) {
        auto res = rejection_response({413, "Failed to buffer the request body: length limit exceeded"});
        co_await write_response(stream, res, false);
        co_return false;
      }
      if (ec) co_return false;
    }
    if (auto r = extract_body(route.spec, std::move(parser.get().body()), request)) {
      auto res = rejection_response(*r);
      co_return co_await write_response(stream, res, keep_alive);
    }

    HttpResponse response;
    try {
      response = co_await route.handler(std::move(request));
    } catch (const std::exception& e) {
      spdlog::error("local API handler for {} {} failed: {}", route.method, route.pattern, e.what());
      response = json_err(500, "");
    }
    if (response.event_stream) {
      co_await stream_events(stream, *response.event_stream, options.sse_keepalive);
      co_return false;
    }
    co_return co_await write_response(stream, response, keep_alive);
  }

  asio::awaitable<void> run() {
    for (;;) {
      RequestParser parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);  // each route's limit is applied once the route is known
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
      if (ec) {
        // A parse error gets a 400; the client closing before a next request (end_of_stream) is no error.
        if (ec != http::error::end_of_stream &&
            ec.category() == beast::http::make_error_code(http::error::bad_target).category()) {
          HttpResponse res = rejection_response({400, "Bad request"});
          co_await write_response(stream, res, false);
        }
        break;
      }
      if (!co_await serve_one(parser)) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }
};

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Router> router, ServerOptions options) {
  auto& io = static_cast<asio::io_context&>(acceptor.get_executor().context());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: wait a little instead of spinning, then keep accepting.
      spdlog::warn("local UI server: accept failed: {}", ec.message());
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto exec = socket.get_executor();
    auto connection = std::make_shared<Connection>(
        Connection{beast::tcp_stream(std::move(socket)), beast::flat_buffer(), router, options});
    asio::co_spawn(
        exec, [connection]() -> asio::awaitable<void> { co_await connection->run(); },
        [](std::exception_ptr e) {
          if (e) log_escaped_exception("local UI connection", e);
        });
  }
}

}  // namespace

Result<std::uint16_t> start_local_ui_server(AsyncRuntime& runtime, std::shared_ptr<const Router> router,
                                            ServerOptions options) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(runtime.io());
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  auto failed = [&] { return fail(Error(ec.message(), ErrorKind::kIo).context("Failed binding 127.0.0.1:0")); };
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed();
  if (acceptor.bind(endpoint, ec); ec) return failed();
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed();
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return failed();
  runtime.spawn("local UI server", accept_loop(std::move(acceptor), std::move(router), options));
  return local.port();
}

}  // namespace orvit::localui
