#pragma once
// DesktopWsIo: the byte stream under the live meeting WebSocket, either plain TCP or TLS over TCP (internal to
// src/cloud; pulls in Beast and Asio's SSL). Reads and writes forward to the variant in use. Beast's WebSocket
// finds the tear-down and socket-closing functions below by argument-dependent lookup.
//
// Not thread-safe: used only on the strand of its stream.

#include <boost/asio/async_result.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <memory>
#include <utility>
#include <variant>

namespace orvit::cloud {

class DesktopWsIo {
 public:
  using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit DesktopWsIo(boost::beast::tcp_stream plain) : stream_(std::move(plain)) {}
  // The TLS variant sits in its own heap box, so moving the WebSocket never moves the TLS engine.
  explicit DesktopWsIo(std::unique_ptr<TlsStream> tls) : stream_(std::move(tls)) {}

  executor_type get_executor() noexcept { return tcp().get_executor(); }
  bool is_tls() const { return std::holds_alternative<std::unique_ptr<TlsStream>>(stream_); }

  // The TCP stream under either variant.
  boost::beast::tcp_stream& tcp() {
    if (auto* tls = std::get_if<std::unique_ptr<TlsStream>>(&stream_)) return (*tls)->next_layer();
    return std::get<boost::beast::tcp_stream>(stream_);
  }

  template <class MutableBuffers, class ReadToken>
  auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
    return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (auto* tls = std::get_if<std::unique_ptr<TlsStream>>(&stream_)) {
            (*tls)->async_read_some(b, std::move(handler));
          } else {
            std::get<boost::beast::tcp_stream>(stream_).async_read_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

  template <class ConstBuffers, class WriteToken>
  auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (auto* tls = std::get_if<std::unique_ptr<TlsStream>>(&stream_)) {
            (*tls)->async_write_some(b, std::move(handler));
          } else {
            std::get<boost::beast::tcp_stream>(stream_).async_write_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

  // Nothing is buffered above the socket by this layer, so a flush has nothing to do.
  void flush() {}

  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, DesktopWsIo& io, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    if (auto* tls = std::get_if<std::unique_ptr<TlsStream>>(&io.stream_)) {
      async_teardown(role, **tls, std::forward<Handler>(handler));
    } else {
      async_teardown(role, std::get<boost::beast::tcp_stream>(io.stream_), std::forward<Handler>(handler));
    }
  }

  friend void teardown(boost::beast::role_type role, DesktopWsIo& io, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    if (auto* tls = std::get_if<std::unique_ptr<TlsStream>>(&io.stream_)) {
      teardown(role, **tls, ec);
    } else {
      teardown(role, std::get<boost::beast::tcp_stream>(io.stream_), ec);
    }
  }

  // Drops the connection at once (no TLS close_notify).
  friend void beast_close_socket(DesktopWsIo& io) {
    boost::system::error_code ignored;
    io.tcp().socket().close(ignored);
  }

 private:
  std::variant<boost::beast::tcp_stream, std::unique_ptr<TlsStream>> stream_;
};

}  // namespace orvit::cloud
