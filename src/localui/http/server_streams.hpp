#pragma once
// The streaming parts of the local UI server (internal to it): answers whose body comes from a BodySource, a
// request body read as its handler asks for it, and the watch that notices a client leaving while its request is
// still being handled. Beast and Asio types appear here; nothing outside the server includes this header.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "localui/http/http_types.hpp"

namespace orvit::localui::server_detail {

namespace beast = boost::beast;
namespace http = beast::http;
using RequestParser = http::request_parser<http::string_body>;

// The one way an answer header is set. Refuses a name that is no token and a value with a control character but
// HTAB: Beast writes both as given, so a CR LF from a file name or a cloud reply would start a header of its own.
bool set_answer_header(http::fields& fields, std::string_view name, std::string_view value);

// The headers every answer carries: no referrer is sent from the pages, and an answer that sets no Cache-Control
// of its own is never stored.
void set_common_answer_fields(http::fields& fields);

// Sets the Content-Type and headers of `res` on `fields`, then the common ones; false when one fails its check.
bool set_answer_fields(http::fields& fields, const HttpResponse& res);

// Writes an answer whose body comes from `res.body_source`, each piece within `write_timeout`: with
// Content-Length when `res.body_length` is known, else chunked. A source that fails, or ends before or runs past
// the announced length, ends the connection so the client sees a cut answer. Returns whether the connection may
// serve another request. The caller has set the status and headers (set_answer_fields).
boost::asio::awaitable<bool> write_streamed_answer(beast::tcp_stream& stream, http::response<http::empty_body>& head,
                                                   BodySource& source, std::optional<std::uint64_t> length,
                                                   bool keep_alive, std::chrono::milliseconds write_timeout);

// The body of a streamed route, read from the connection as the handler asks for it. The first read tells a
// client that waits for "100 Continue" to go on; nothing is read before. Reads stop at the route's limit (an
// error where the body crosses it). Used on the connection's strand only, while its handler runs.
class StreamedRequestBody final : public RequestBodyReader {
 public:
  // Takes over `parser` (its head read, none of its body), reading at most `body_limit` bytes of body, all of it
  // by `deadline` (one deadline for the whole body, not one per read).
  StreamedRequestBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                      std::uint64_t body_limit, bool expects_continue, std::chrono::milliseconds write_timeout,
                      std::chrono::steady_clock::time_point deadline);

  boost::asio::awaitable<Result<std::optional<std::string>>> read_some() override;

  // Whether the handler asked for any of the body, and whether the body has been read to its end.
  bool started() const { return started_; }
  bool done() const { return parser_.is_done(); }
  // Completes once the body has been read to its end (at once when it has been). Cancellable.
  boost::asio::awaitable<void> wait_until_read();
  // Reads and drops the rest of a body the handler left unread when its announced remainder is at most
  // `most_bytes`; false (nothing read) otherwise, or when the rest could not be read: the connection then closes.
  boost::asio::awaitable<bool> discard_rest(std::uint64_t most_bytes);
  // Ends the reader: later reads fail. Called when the handler has returned.
  void close() { closed_ = true; }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::buffer_body> parser_;
  bool expects_continue_;
  std::chrono::milliseconds write_timeout_;
  std::chrono::steady_clock::time_point deadline_;
  bool started_ = false;
  bool closed_ = false;
  boost::asio::steady_timer read_to_end_;  // cancelled when the body has been read to its end
};

// Completes only when the client closes or resets the connection after `body` has been read to its end; while a
// further request (pipelined) waits on the connection it never completes. Meant to race a handler, which it
// cancels by completing.
boost::asio::awaitable<void> watch_for_departure(boost::asio::ip::tcp::socket& socket, StreamedRequestBody& body);
// The same for a request read whole: completes when the client closes or resets the connection.
boost::asio::awaitable<void> watch_for_departure(boost::asio::ip::tcp::socket& socket);

}  // namespace orvit::localui::server_detail
