// The open live meeting WebSocket: the reader coroutine, frame sends and the bounded close.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "cloud/call_helpers.hpp"
#include "cloud/live_ws_impl.hpp"
#include "common/no_throw.hpp"

namespace orvit::cloud {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

void LiveMeetingWsStream::Impl::start_reader() {
  asio::co_spawn(
      strand, [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->read_loop(); }, asio::detached);
}

void LiveMeetingWsStream::Impl::drop() {
  asio::post(strand, [self = shared_from_this()] {
    self->close_socket();
    self->events.close();
  });
}

void LiveMeetingWsStream::Impl::drop_at(std::chrono::steady_clock::time_point at) {
  asio::post(strand, [self = shared_from_this(), at] {
    self->deadline.expires_at(at);
    self->deadline.async_wait([self](boost::system::error_code ec) {
      if (!ec) self->close_socket();
    });
  });
}

void LiveMeetingWsStream::Impl::close_socket() {
  deadline.cancel();
  boost::beast::close_socket(boost::beast::get_lowest_layer(ws));
}

LiveMeetingWsStream::Impl::DropTimer::DropTimer(Impl& impl, std::chrono::milliseconds limit)
    : timer_(impl.strand, limit) {
  timer_.async_wait([self = impl.shared_from_this(), armed = armed_](boost::system::error_code ec) {
    if (!ec && *armed) self->close_socket();
  });
}

void LiveMeetingWsStream::Impl::DropTimer::disarm() {
  *armed_ = false;
  timer_.cancel();
}

// Reads every frame until the stream ends. Pings are answered inside the read with a pong carrying the same
// payload; Binary frames and Pongs are skipped; Text frames that are not JSON are skipped.
asio::awaitable<void> LiveMeetingWsStream::Impl::read_loop() {
  boost::beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, kNoThrow);
    if (ec) {
      // After our own Close, however the connection ended, the stream simply ended.
      LiveWsRead last = std::optional<json>();
      if (ec != websocket::error::closed && !closing) {
        last = fail(Error("Live WS stream error: " + ec.message(), ErrorKind::kTransport));
      }
      co_await events.async_send({}, std::move(last), kNoThrow);
      co_return;
    }
    if (!ws.got_text()) continue;
    std::optional<json> event = detail::parse_reply_json(boost::beast::buffers_to_string(buffer.data()));
    if (!event) continue;
    auto [send_ec] = co_await events.async_send({}, LiveWsRead(std::move(event)), kNoThrow);
    if (send_ec) co_return;
  }
}

asio::awaitable<boost::system::error_code> LiveMeetingWsStream::Impl::write_frame(std::string bytes, bool binary) {
  if (closing) co_return asio::error::operation_aborted;
  ws.binary(binary);
  // A peer that stops reading would hold the write until TCP gives up; past the limit the connection goes.
  DropTimer limit(*this, write_limit);
  auto [ec, n] = co_await ws.async_write(asio::buffer(bytes), kNoThrow);
  limit.disarm();
  co_return ec;
}

// A Close frame without code or reason, then the service's Close for at most `close_limit`; either way the
// connection is dropped afterwards (a service that never answers must not hold the caller).
asio::awaitable<void> LiveMeetingWsStream::Impl::close_on_strand() {
  if (closing) co_return;
  closing = true;
  DropTimer limit(*this, close_limit);
  co_await ws.async_close(websocket::close_reason(), kNoThrow);
  limit.disarm();
  close_socket();
}

LiveMeetingWsStream::LiveMeetingWsStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
LiveMeetingWsStream::LiveMeetingWsStream(LiveMeetingWsStream&&) noexcept = default;

LiveMeetingWsStream& LiveMeetingWsStream::operator=(LiveMeetingWsStream&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->drop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

LiveMeetingWsStream::~LiveMeetingWsStream() {
  if (impl_) impl_->drop();
}

Task<Result<std::optional<json>>> LiveMeetingWsStream::next_json_event() {
  Impl& impl = *impl_;
  if (impl.ended) co_return std::optional<json>();
  LiveWsRead item = std::optional<json>();
  if (impl.stashed) {
    item = std::move(*impl.stashed);
    impl.stashed.reset();
  } else {
    auto [ec, received] = co_await impl.events.async_receive(kNoThrow);
    if (!ec) item = std::move(received);
  }
  if (!item || !*item) impl.ended = true;
  co_return item;
}

Task<Status> LiveMeetingWsStream::send_pcm_binary(std::string pcm) {
  const auto ec = co_await asio::co_spawn(impl_->strand, impl_->write_frame(std::move(pcm), true), asio::use_awaitable);
  if (ec) co_return fail(Error(ec.message(), ErrorKind::kTransport).context("Live WS PCM send failed"));
  co_return Status{};
}

Task<Status> LiveMeetingWsStream::send_stop() {
  const auto ec =
      co_await asio::co_spawn(impl_->strand, impl_->write_frame(R"({"type":"stop"})", false), asio::use_awaitable);
  if (ec) co_return fail(Error(ec.message(), ErrorKind::kTransport).context("Live WS stop send failed"));
  co_return Status{};
}

void LiveMeetingWsStream::drop_at(std::chrono::steady_clock::time_point deadline) { impl_->drop_at(deadline); }

Task<void> LiveMeetingWsStream::close() {
  co_await asio::co_spawn(impl_->strand, impl_->close_on_strand(), asio::use_awaitable);
}

}  // namespace orvit::cloud
