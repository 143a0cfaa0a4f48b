#pragma once
// The state behind LiveMeetingWsStream (internal to src/cloud).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "cloud/live_ws_io.hpp"
#include "cloud/live_ws_stream.hpp"

namespace orvit::cloud {

// One item from the reader: a JSON event, none (the stream ended), or the read error.
using LiveWsRead = Result<std::optional<json>>;

struct LiveMeetingWsStream::Impl : std::enable_shared_from_this<LiveMeetingWsStream::Impl> {
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  using EventChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, LiveWsRead)>;

  // Events read ahead of the owner; when full, the reader stops reading until the owner catches up.
  static constexpr std::size_t kEventQueue = 64;

  Impl(Strand on, DesktopWsIo io, std::shared_ptr<boost::asio::ssl::context> tls_context,
       std::chrono::milliseconds write_wait, std::chrono::milliseconds close_wait)
      : strand(std::move(on)),
        tls(std::move(tls_context)),
        ws(std::move(io)),
        events(strand, kEventQueue),
        deadline(strand),
        write_limit(write_wait),
        close_limit(close_wait) {}

  // Starts the reader coroutine on the strand (after the upgrade).
  void start_reader();
  // Drops the connection and ends the reader; safe from any thread.
  void drop();
  // Drops the connection at `at` unless it was dropped before; safe from any thread.
  void drop_at(std::chrono::steady_clock::time_point at);

  // Strand only.
  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<boost::system::error_code> write_frame(std::string bytes, bool binary);
  boost::asio::awaitable<void> close_on_strand();
  void close_socket();
  // A step's limit: the socket is closed when `limit` passes before disarm().
  class DropTimer {
   public:
    DropTimer(Impl& impl, std::chrono::milliseconds limit);
    DropTimer(const DropTimer&) = delete;
    DropTimer& operator=(const DropTimer&) = delete;
    ~DropTimer() { disarm(); }
    void disarm();

   private:
    boost::asio::steady_timer timer_;
    std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
  };

  Strand strand;
  std::shared_ptr<boost::asio::ssl::context> tls;  // kept for the TLS engine's lifetime
  boost::beast::websocket::stream<DesktopWsIo> ws;
  EventChannel events;
  boost::asio::steady_timer deadline;  // of drop_at; strand only
  const std::chrono::milliseconds write_limit;
  const std::chrono::milliseconds close_limit;
  bool closing = false;  // strand only

  // Owner side (the one task that reads events): an event taken by the select's wait, and whether the end was
  // already handed out.
  std::optional<LiveWsRead> stashed;
  bool ended = false;
};

}  // namespace orvit::cloud
