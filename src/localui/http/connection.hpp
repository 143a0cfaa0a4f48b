#pragma once
// One connection of the local UI server (internal to it). A request passes its phases in a fixed order, each in a
// file of its own: the head (connection_head.cpp: read, Host check, route match, path and query extractors), the
// access check (connection_access.cpp: the route's own; a refused request is answered at once and its body never
// read), the body (connection_body.cpp: the body checks of the head, then the body read within the route's limit
// and one deadline, or handed to the handler as it arrives) and the answer (connection_answer.cpp: the handler's
// run and the writing of what it returns). connection.cpp strings them together per request and closes the
// connection. Beast and Asio types appear here; nothing outside the server includes this header.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "localui/http/connection_table.hpp"
#include "localui/http/router.hpp"
#include "localui/http/server.hpp"
#include "localui/http/server_streams.hpp"

namespace orvit::localui::server_detail {

using tcp = boost::asio::ip::tcp;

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

// A parse failure of the request (as opposed to a time-out or the peer going away), answered with 400.
bool is_malformed_request(const boost::system::error_code& ec);
HttpResponse rejection_response(const Rejection& r);
bool expects_continue(const HeaderList& headers);
std::optional<std::uint64_t> declared_length(const RequestParser& parser);
// The time a whole body of at most `most_bytes` may take: the head time-out plus the time per MiB.
std::chrono::milliseconds body_timeout(const ServerOptions& options, std::uint64_t most_bytes);

class Connection {
 public:
  Connection(tcp::socket socket, std::shared_ptr<ServerState> s) : stream(std::move(socket)), server(std::move(s)) {}

  // Serves requests until the connection ends, then closes it.
  boost::asio::awaitable<void> run();

  // Closes the connection if it is still idle or reading, or whatever it does once the server stops. Runs on the
  // connection's strand.
  void shed();

  beast::tcp_stream stream;
  std::shared_ptr<ServerState> server;
  ConnectionTable::Id id = 0;

 private:
  const ServerOptions& options() const { return server->options; }
  void set_phase(ConnectionPhase phase) { server->connections.set_phase(id, phase); }

  // Serves one request whose head is in `parser`. Returns whether to read another request.
  boost::asio::awaitable<bool> serve_one(RequestParser& parser);

  // Head phase (connection_head.cpp).
  // Waits for the next request (idle until its first byte) and reads its head, all within the read time-out.
  // Returns false when the connection ends instead.
  boost::asio::awaitable<bool> read_head(RequestParser& parser);
  // The refusal of a request that the route table or the path and query extractors turn away.
  std::optional<HttpResponse> head_refusal(const Router::Match& match, std::string_view query, LocalRequest& request);
  // Answers a request refused by the head phase: its body is dropped when that is cheap and the connection goes on,
  // otherwise the connection closes after the answer. Returns whether to read another request.
  boost::asio::awaitable<bool> answer_head_refusal(HttpResponse& res, RequestParser& parser, const HeaderList& headers,
                                                   bool keep_alive);

  // Access phase (connection_access.cpp).
  // Runs the route's access check; true when the request may go on. A refused request has been answered and the
  // connection is to close.
  boost::asio::awaitable<bool> pass_access_check(const Route& route, const LocalRequest& request,
                                                 const RequestParser& parser);

  // Body phase (connection_body.cpp).
  // The time by which a body of at most `most_bytes` must have arrived, counted from now; registered with the
  // connection table so that a body past it is the first connection shed.
  std::chrono::steady_clock::time_point start_body_deadline(std::uint64_t most_bytes);
  // Reads and drops the body of a request refused before its body was read, when that is cheap; otherwise the
  // connection is closed after the answer. Returns whether the connection can go on.
  boost::asio::awaitable<bool> discard_body(RequestParser& parser);
  // Reads the body within the route's limit and time. Returns false when the connection ends (after a 413 or a
  // 400 for a malformed body, or silently on a time-out or a departed client).
  boost::asio::awaitable<bool> read_body(RequestParser& parser, const RouteSpec& spec, const HeaderList& headers);
  // A route whose body its handler reads as it arrives (the file import). The handler runs before any body byte
  // is read; once the body has been read to its end, a client that closes the connection cancels the handler.
  boost::asio::awaitable<bool> serve_streamed(RequestParser& parser, const Route& route, LocalRequest request);

  // Answer phase (connection_answer.cpp).
  // The handler's answer; an exception that escapes it is logged and answered 500.
  static boost::asio::awaitable<HttpResponse> run_handler(const Route& route, LocalRequest request);
  // Writes one answer, its body in memory or streamed from its source. Returns whether the connection may serve
  // another request. An answer header that fails its check turns the answer into a 500 with an empty body.
  boost::asio::awaitable<bool> write_response(HttpResponse& res, bool keep_alive);
  boost::asio::awaitable<bool> write_header_failure(bool keep_alive);
  boost::asio::awaitable<bool> write_message(http::response<http::string_body>& out, bool keep_alive);
  // Serves an event stream until the client leaves, a write fails or the bus closes.
  boost::asio::awaitable<void> stream_events(UiEventReceiver& rx);

  // Closing with request bytes unread makes the system reset the connection, and a reset can destroy the answer
  // before the client reads it. So after such an answer the sending side is shut first and what still arrives is
  // read and dropped, for a bounded time and amount.
  boost::asio::awaitable<void> linger();

  beast::flat_buffer buffer;
  bool unread_request_bytes = false;  // the connection ends before the client finished sending its request
};

}  // namespace orvit::localui::server_detail
