#include "localui/server.hpp"

#include <atomic>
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
#include "common/no_throw.hpp"
#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/connection_table.hpp"
#include "localui/header_checks.hpp"
#include "localui/server_streams.hpp"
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

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kFirstReadBytes = 4096;
constexpr std::size_t kMaxEventsPerWrite = kUiEventBusCapacity;
// The slowest body worth waiting for, in bytes per millisecond (about 1 MiB a second).
constexpr std::uint64_t kSlowestBodyBytesPerMs = 1024;
// How long and how much a connection closing with a request still arriving reads on (see linger()).
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerMostBytes = 4 * 1024 * 1024;

// What every connection of one server shares. The accept task and every connection hold it; the last of them to
// end releases it.
struct ServerState {
  ServerState(ServerOptions o, std::uint16_t p, std::shared_ptr<const Router> r)
      : options(o), port(p), router(std::move(r)), connections(o.max_connections) {}
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;
  ~ServerState() {
    // The handlers (and the runtime copies they hold) go before the stop is told, so its waiter may release the
    // runtime next.
    router.reset();
    if (options.stop) options.stop->mark_ended();
  }
  ServerOptions options;
  std::uint16_t port;
  std::shared_ptr<const Router> router;
  ConnectionTable connections;
  std::atomic<bool> stopping{false};  // the stop was requested: every connection closes, whatever its phase
};

using server_detail::set_answer_header;
using server_detail::StreamedRequestBody;

// A parse failure of the request (as opposed to a time-out or the peer going away), answered with 400.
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

// Completes when the client sends anything or goes away; an event stream expects nothing from it.
asio::awaitable<void> watch_peer(tcp::socket& socket, std::shared_ptr<WakeChannel> wake, std::shared_ptr<bool> gone) {
  char byte = 0;
  co_await socket.async_read_some(asio::buffer(&byte, 1), kNoThrow);
  *gone = true;
  wake->try_send(boost::system::error_code{});
}

asio::awaitable<bool> write_chunk(beast::tcp_stream& stream, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(bytes)), kNoThrow);
  co_return !ec;
}

// Serves one event stream until the client leaves, a write fails or the bus closes. Runs on the connection's
// strand; the bus wakes it through a one-slot channel, so a send never waits for this stream. Once its head is
// written the stream has no time-out: a page may stall and catch up later.
asio::awaitable<void> stream_events(beast::tcp_stream& stream, UiEventReceiver& rx, const ServerOptions& options) {
  auto exec = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(exec, 1);
  rx.set_waker([wake] { wake->try_send(boost::system::error_code{}); });
  http::response<http::empty_body> head{http::status::ok, 11};
  set_answer_header(head, "Content-Type", "text/event-stream");
  set_answer_header(head, "Cache-Control", "no-cache");
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer{head};
  stream.expires_after(options.write_timeout);
  auto [ec, written] = co_await http::async_write_header(stream, serializer, kNoThrow);
  stream.expires_never();
  auto gone = std::make_shared<bool>(false);
  if (!ec) asio::co_spawn(exec, watch_peer(stream.socket(), wake, gone), asio::detached);
  asio::steady_timer timer(exec);
  const auto keepalive = options.sse_keepalive;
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
      co_await asio::async_write(stream, http::make_chunk_last(), kNoThrow);
      break;
    }
    timer.expires_at(deadline);
    auto woke = co_await (wake->async_receive(kNoThrow) || timer.async_wait(kNoThrow));
    if (woke.index() == 1 && Clock::now() >= deadline) {
      if (!co_await write_chunk(stream, kSseKeepAlive)) break;
      deadline = Clock::now() + keepalive;
    }
  }
  rx.set_waker({});
}

struct Connection {
  Connection(tcp::socket socket, std::shared_ptr<ServerState> s) : stream(std::move(socket)), server(std::move(s)) {}

  beast::tcp_stream stream;
  std::shared_ptr<ServerState> server;
  ConnectionTable::Id id = 0;
  beast::flat_buffer buffer;
  bool unread_request_bytes = false;  // the connection ends before the client finished sending its request

  const ServerOptions& options() const { return server->options; }
  void set_phase(ConnectionPhase phase) { server->connections.set_phase(id, phase); }

  // Closes the connection if it is still idle or reading, or whatever it does once the server stops. Runs on the
  // connection's strand.
  void shed() {
    if (!server->stopping && !server->connections.sheddable(id)) return;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }

  // Writes one answer, its body in memory or streamed from its source. Returns whether the connection may serve
  // another request. An answer header that fails its check turns the answer into a 500 with an empty body.
  asio::awaitable<bool> write_response(HttpResponse& res, bool keep_alive) {
    if (res.body_source) {
      http::response<http::empty_body> head;
      head.version(11);
      head.result(static_cast<unsigned>(res.status));
      if (!server_detail::set_answer_fields(head, res)) co_return co_await write_header_failure(keep_alive);
      co_return co_await server_detail::write_streamed_answer(stream, head, *res.body_source, res.body_length,
                                                              keep_alive, options().write_timeout);
    }
    http::response<http::string_body> out;
    out.version(11);
    out.result(static_cast<unsigned>(res.status));
    if (!server_detail::set_answer_fields(out, res)) co_return co_await write_header_failure(keep_alive);
    out.body() = std::move(res.body);
    co_return co_await write_message(out, keep_alive);
  }

  asio::awaitable<bool> write_header_failure(bool keep_alive) {
    spdlog::error("local UI server: an answer header held a character that is not allowed; answered 500");
    http::response<http::string_body> out{http::status::internal_server_error, 11};
    co_return co_await write_message(out, keep_alive);
  }

  asio::awaitable<bool> write_message(http::response<http::string_body>& out, bool keep_alive) {
    out.keep_alive(keep_alive);
    out.prepare_payload();
    stream.expires_after(options().write_timeout);
    auto [ec, written] = co_await http::async_write(stream, out, kNoThrow);
    co_return !ec && keep_alive;
  }

  // Reads and drops the body of a request refused before its body was read, when that is cheap; otherwise the
  // connection is closed after the answer. Returns whether the connection can go on.
  asio::awaitable<bool> discard_body(RequestParser& parser) {
    if (parser.is_done()) co_return true;
    const auto length = parser.content_length();
    if (length && *length > kDefaultBodyLimit) co_return false;
    parser.body_limit(kDefaultBodyLimit);
    stream.expires_after(body_timeout(options(), length.value_or(kDefaultBodyLimit)));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    co_return !ec;
  }

  // Reads the body within the route's limit and time. Returns false when the connection ends (after a 413 or a
  // 400 for a malformed body, or silently on a time-out or a departed client).
  asio::awaitable<bool> read_body(RequestParser& parser, const RouteSpec& spec, const HeaderList& headers) {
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

  // The refusal of a request that the route table or the extractors turn away before its body is read.
  std::optional<HttpResponse> refusal(const Router::Match& match, std::string_view query, const RequestParser& parser,
                                      LocalRequest& request) {
    if (match.outcome == Router::Match::Outcome::kNotFound) return HttpResponse::empty(404);
    if (match.outcome == Router::Match::Outcome::kMethodNotAllowed) {
      auto res = HttpResponse::empty(405);
      std::string allow;
      for (const auto& m : match.allowed) allow += (allow.empty() ? "" : ",") + m;
      res.headers.emplace_back("Allow", allow);
      return res;
    }
    if (auto r = extract_path_and_query(match, query, request)) return rejection_response(*r);
    if (auto r = check_body_head(match.route->spec, request.headers, declared_length(parser))) {
      return rejection_response(*r);
    }
    return std::nullopt;
  }

  // Serves one request whose head is in `parser`. Returns whether to read another request.
  asio::awaitable<bool> serve_one(RequestParser& parser) {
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
    if (auto early = refusal(match, query, parser, request)) {
      // A client waiting for "100 Continue" never sends the body of a refused request: answer and close.
      const bool can_go_on = !expects_continue(request.headers) && co_await discard_body(parser);
      co_return co_await write_response(*early, keep_alive && can_go_on);
    }

    const Route& route = *match.route;
    if (route.spec.body == BodyKind::kMultipart) co_return co_await serve_streamed(parser, route, std::move(request));
    if (!co_await read_body(parser, route.spec, request.headers)) co_return false;
    set_phase(ConnectionPhase::kBusy);
    if (auto r = extract_body(route.spec, std::move(parser.get().body()), request)) {
      auto res = rejection_response(*r);
      co_return co_await write_response(res, keep_alive);
    }

    HttpResponse response = co_await run_handler(route, std::move(request));
    if (response.event_stream) {
      co_await stream_events(stream, *response.event_stream, options());
      co_return false;
    }
    co_return co_await write_response(response, keep_alive);
  }

  // The handler's answer; an exception that escapes it is logged and answered 500.
  static asio::awaitable<HttpResponse> run_handler(const Route& route, LocalRequest request) {
    try {
      co_return co_await route.handler(std::move(request));
    } catch (const boost::system::system_error& e) {
      // A handler cancelled because its client left ends this way; nobody reads its answer.
      if (e.code() != asio::error::operation_aborted) {
        spdlog::error("local API handler for {} {} failed: {}", route.method, route.pattern, e.what());
      }
    } catch (const std::exception& e) {
      spdlog::error("local API handler for {} {} failed: {}", route.method, route.pattern, e.what());
    }
    co_return json_err(500, "");
  }

  // A route whose body its handler reads as it arrives (the file import). The handler runs before any body byte
  // is read; once the body has been read to its end, a client that closes the connection cancels the handler.
  asio::awaitable<bool> serve_streamed(RequestParser& parser, const Route& route, LocalRequest request) {
    const bool keep_alive = parser.get().keep_alive();
    const bool wants_continue = expects_continue(request.headers);
    const auto limit = route.spec.body_limit;
    request.content_type = std::string(request.headers.first("content-type").value_or(""));
    set_phase(ConnectionPhase::kBusy);
    auto body = std::make_shared<StreamedRequestBody>(stream, buffer, parser, limit, wants_continue,
                                                      options().write_timeout, body_timeout(options(), limit));
    request.body_reader = body;
    auto handled =
        co_await (run_handler(route, std::move(request)) || server_detail::watch_for_departure(stream.socket(), *body));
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

  // Waits for the next request (idle until its first byte) and reads its head, all within the read time-out.
  // Returns false when the connection ends instead.
  asio::awaitable<bool> read_head(RequestParser& parser) {
    stream.expires_after(options().read_timeout);
    if (buffer.size() == 0) {
      set_phase(ConnectionPhase::kIdle);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kFirstReadBytes), kNoThrow);
      if (ec) co_return false;
      buffer.commit(n);
    }
    set_phase(ConnectionPhase::kReading);
    // The head usually came whole with that read: it is parsed in place (Beast would take a trip through the
    // scheduler to say so), and only a head still incomplete is waited for.
    beast::error_code ec;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec == http::error::need_more) {
      auto [read_ec, n] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
      ec = read_ec;
    }
    if (ec) {
      // A client closing before a next request is no error; a time-out or a departed client gets no answer.
      if (is_malformed_request(ec)) {
        HttpResponse res = rejection_response({400, "Bad request"});
        co_await write_response(res, false);
      }
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> run() {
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

  // Closing with request bytes unread makes the system reset the connection, and a reset can destroy the answer
  // before the client reads it. So after such an answer the sending side is shut first and what still arrives is
  // read and dropped, for a bounded time and amount.
  asio::awaitable<void> linger() {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    std::size_t dropped = 0;
    char sink[16 * 1024];
    while (dropped < kLingerMostBytes) {
      stream.expires_after(kLingerTime);
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
      if (ec) break;
      dropped += n;
    }
  }
};

// Logs the first failed accept at once, then at most one line per interval with the count held back, so a
// descriptor shortage cannot fill the log.
class AcceptFailureLog {
 public:
  explicit AcceptFailureLog(std::chrono::milliseconds interval) : interval_(interval) {}
  void record(const boost::system::error_code& ec) {
    ++held_back_;
    const auto now = Clock::now();
    if (last_line_ && now - *last_line_ < interval_) return;
    if (held_back_ > 1) {
      spdlog::warn("local UI server: accept failed: {} ({} more since the last report)", ec.message(), held_back_ - 1);
    } else {
      spdlog::warn("local UI server: accept failed: {}", ec.message());
    }
    held_back_ = 0;
    last_line_ = now;
  }

 private:
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> last_line_;
  std::uint64_t held_back_ = 0;
};

// Registers and starts a connection, shedding another when it is past the cap; closes it when nothing can be shed.
void start_connection(tcp::socket socket, const std::shared_ptr<ServerState>& server) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto exec = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket), server);
  const std::weak_ptr<Connection> weak = connection;
  const auto id = server->connections.admit([weak, exec] {
    asio::post(exec, [weak] {
      if (auto c = weak.lock()) c->shed();
    });
  });
  if (!id) {
    connection->stream.socket().close(ignored);
    return;
  }
  connection->id = *id;
  // A stop requested while this connection was being admitted may have missed it in the table.
  if (server->stopping) asio::post(exec, [connection] { connection->shed(); });
  asio::co_spawn(
      exec, [connection]() -> asio::awaitable<void> { co_await connection->run(); },
      [server, id = *id](std::exception_ptr e) {
        server->connections.remove(id);
        if (e) log_escaped_exception("local UI connection", e);
      });
}

// Runs on the acceptor's strand, where a stop closes the acceptor.
asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ServerState> server) {
  auto& io = static_cast<asio::io_context&>(acceptor->get_executor().context());
  AcceptFailureLog failures(server->options.accept_log_interval);
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(io), kNoThrow);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      // Out of descriptors and the like: wait a little instead of spinning, then keep accepting.
      failures.record(ec);
      asio::steady_timer pause(acceptor->get_executor(), server->options.accept_retry_pause);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    start_connection(std::move(socket), server);
  }
}

// What a stop does: no connection is admitted any more, the acceptor closes on its strand (so the accept task ends)
// and every open connection closes on its own.
void attach_stop(ServerStop& stop, const std::shared_ptr<tcp::acceptor>& acceptor,
                 const std::shared_ptr<ServerState>& server) {
  stop.attach(
      [weak_acceptor = std::weak_ptr<tcp::acceptor>(acceptor), weak_server = std::weak_ptr<ServerState>(server)] {
        if (auto s = weak_server.lock()) {
          s->stopping = true;
          s->connections.close_all();
        }
        if (auto a = weak_acceptor.lock()) {
          const auto exec = a->get_executor();
          asio::post(exec, [a = std::move(a)] {
            boost::system::error_code ignored;
            a->close(ignored);
          });
        }
      });
}

}  // namespace

Result<std::uint16_t> start_local_ui_server(AsyncRuntime& runtime, std::shared_ptr<const Router> router,
                                            ServerOptions options) {
  boost::system::error_code ec;
  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(runtime.io()));
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  auto failed = [&] { return fail(Error(ec.message(), ErrorKind::kIo).context("Failed binding 127.0.0.1:0")); };
  if (acceptor->open(endpoint.protocol(), ec); ec) return failed();
  if (acceptor->bind(endpoint, ec); ec) return failed();
  if (acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) return failed();
  const auto local = acceptor->local_endpoint(ec);
  if (ec) return failed();
  auto server = std::make_shared<ServerState>(options, local.port(), std::move(router));
  if (options.stop) attach_stop(*options.stop, acceptor, server);
  const auto exec = acceptor->get_executor();
  asio::co_spawn(exec, accept_loop(std::move(acceptor), std::move(server)), [](std::exception_ptr error) {
    if (error) log_escaped_exception("local UI server", error);
  });
  return local.port();
}

}  // namespace orvit::localui
