#include "localui/http/server_streams.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <cstdio>

#include "common/no_throw.hpp"
#include "localui/http/header_checks.hpp"

namespace orvit::localui::server_detail {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Request body bytes handed to the handler per read.
constexpr std::size_t kBodyPieceBytes = 256 * 1024;

Error body_error(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) {
    return Error("Failed to buffer the request body: length limit exceeded", ErrorKind::kIo);
  }
  if (ec == beast::error::timeout) return Error("The request body stopped arriving", ErrorKind::kIo);
  if (ec.category() == http::make_error_code(http::error::bad_chunk).category() && ec != http::error::partial_message &&
      ec != http::error::end_of_stream) {
    return Error("The request body is malformed", ErrorKind::kIo);
  }
  return Error("The client closed the connection", ErrorKind::kCancelled);
}

using AnswerBuffers = std::array<asio::const_buffer, 3>;

// Sends what the socket takes at once, without waiting; returns the bytes sent (0 when it takes none or fails: the
// asynchronous write that follows meets the failure again and reports it).
std::size_t send_now(tcp::socket& socket, const AnswerBuffers& buffers) {
  std::array<iovec, 3> iov{};
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    iov[i] = iovec{const_cast<void*>(buffers[i].data()), buffers[i].size()};
  }
  msghdr message{};
  message.msg_iov = iov.data();
  message.msg_iovlen = iov.size();
  const ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Writes all of `buffers`. What the socket takes at once goes out here: a range answer usually leaves whole this
// way, which spares the asynchronous write's trip through the scheduler. The rest is written asynchronously.
asio::awaitable<boost::system::error_code> send_all(beast::tcp_stream& stream, const AnswerBuffers& buffers) {
  beast::buffers_suffix<AnswerBuffers> rest(buffers);
  rest.consume(send_now(stream.socket(), buffers));
  if (beast::buffer_bytes(rest) == 0) co_return boost::system::error_code{};
  auto [ec, n] = co_await asio::async_write(stream, rest, kNoThrow);
  co_return ec;
}

}  // namespace

bool set_answer_header(http::fields& fields, std::string_view name, std::string_view value) {
  if (!is_header_name(name) || !is_header_value(value)) return false;
  fields.set(name, value);
  return true;
}

void set_common_answer_fields(http::fields& fields) {
  fields.set("Referrer-Policy", "no-referrer");
  if (fields.find(http::field::cache_control) == fields.end()) fields.set(http::field::cache_control, "no-store");
}

bool set_answer_fields(http::fields& fields, const HttpResponse& res) {
  bool ok = res.content_type.empty() || set_answer_header(fields, "Content-Type", res.content_type);
  for (const auto& [name, value] : res.headers) ok = ok && set_answer_header(fields, name, value);
  set_common_answer_fields(fields);
  return ok;
}

asio::awaitable<bool> write_streamed_answer(beast::tcp_stream& stream, http::response<http::empty_body>& head,
                                            BodySource& source, std::optional<std::uint64_t> length, bool keep_alive,
                                            std::chrono::milliseconds write_timeout) {
  using namespace asio::experimental::awaitable_operators;
  if (length) {
    head.content_length(*length);
  } else {
    head.chunked(true);
  }
  head.keep_alive(keep_alive);
  // The head goes out with the first piece in one write; each later piece is read while the one before is being
  // written.
  http::response_serializer<http::empty_body> serializer{head};
  std::string head_text;
  serializer.split(true);
  boost::system::error_code ec;
  serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
    head_text.resize(asio::buffer_size(buffers));
    asio::buffer_copy(asio::buffer(head_text), buffers);
    serializer.consume(head_text.size());
  });
  if (ec) co_return false;
  auto piece = co_await source.next();
  std::uint64_t sent = 0;
  for (;;) {
    if (!piece) co_return false;
    const bool last = !*piece;
    const std::string bytes = last ? std::string() : std::move(**piece);
    sent += bytes.size();
    if (length && (sent > *length || (last && sent != *length))) co_return false;
    // What this write sends: the head (first write only), a chunk's size line, the bytes, a chunk's line end.
    std::string before = std::move(head_text);
    head_text.clear();
    std::string after;
    if (!length) {
      char size_line[24];
      if (!last) {
        before.append(size_line,
                      static_cast<std::size_t>(std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size())));
        after = "\r\n";
      } else {
        before += "0\r\n\r\n";
      }
    }
    const AnswerBuffers buffers{asio::buffer(before), asio::buffer(bytes), asio::buffer(after)};
    stream.expires_after(write_timeout);
    // A piece that completes the announced length is the last one: no further read (a single-piece range
    // answer is one write).
    if (last || (length && sent == *length)) {
      const auto write_ec = co_await send_all(stream, buffers);
      co_return !write_ec && keep_alive;
    }
    auto [write_ec, next] = co_await (send_all(stream, buffers) && source.next());
    if (write_ec) co_return false;
    piece = std::move(next);
  }
}

StreamedRequestBody::StreamedRequestBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                         std::uint64_t body_limit, bool expects_continue,
                                         std::chrono::milliseconds write_timeout,
                                         std::chrono::steady_clock::time_point deadline)
    : stream_(stream),
      buffer_(buffer),
      parser_(std::move(parser)),
      expects_continue_(expects_continue),
      write_timeout_(write_timeout),
      deadline_(deadline),
      read_to_end_(stream.get_executor(), asio::steady_timer::time_point::max()) {
  parser_.body_limit(body_limit);
}

asio::awaitable<Result<std::optional<std::string>>> StreamedRequestBody::read_some() {
  if (closed_) co_return fail(Error("The request is over", ErrorKind::kCancelled));
  if (!started_) {
    started_ = true;
    // Clients such as curl hold a large body back until they are told to go on.
    if (expects_continue_ && !parser_.is_done()) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      stream_.expires_after(write_timeout_);
      if (auto [ec, n] = co_await http::async_write(stream_, go_on, kNoThrow); ec) co_return fail(body_error(ec));
    }
  }
  std::string piece(kBodyPieceBytes, '\0');
  std::size_t got = 0;
  while (got == 0 && !parser_.is_done()) {
    auto& body = parser_.get().body();
    body.data = piece.data();
    body.size = piece.size();
    stream_.expires_at(deadline_);
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, kNoThrow);
    got = piece.size() - body.size;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return fail(body_error(ec));
  }
  if (parser_.is_done()) read_to_end_.cancel();
  if (got == 0) co_return std::optional<std::string>();
  piece.resize(got);
  co_return std::optional<std::string>(std::move(piece));
}

asio::awaitable<bool> StreamedRequestBody::discard_rest(std::uint64_t most_bytes) {
  if (parser_.is_done()) co_return true;
  const auto remaining = parser_.content_length_remaining();
  if (!remaining || *remaining > most_bytes) co_return false;
  if (!started_ && expects_continue_) co_return false;  // the client was never told to send it
  for (;;) {
    auto piece = co_await read_some();
    if (!piece) co_return false;
    if (!*piece) co_return true;
  }
}

asio::awaitable<void> StreamedRequestBody::wait_until_read() {
  if (!parser_.is_done()) co_await read_to_end_.async_wait(kNoThrow);
}

asio::awaitable<void> watch_for_departure(tcp::socket& socket, StreamedRequestBody& body) {
  co_await body.wait_until_read();
  if (!body.done()) {
    // Woken by the cancellation that the handler's end brings: nothing to watch any more.
    co_return;
  }
  co_await watch_for_departure(socket);
}

asio::awaitable<void> watch_for_departure(tcp::socket& socket) {
  for (;;) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, kNoThrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) co_return;
    char byte = 0;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) co_return;  // the client closed its side
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      co_return;  // reset
    }
    // A further request waits on the connection: the client is still there. Park until the handler ends.
    asio::steady_timer park(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await park.async_wait(kNoThrow);
    co_return;
  }
}

}  // namespace orvit::localui::server_detail
