#include "localui/http/server.hpp"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "common/async_runtime.hpp"
#include "common/no_throw.hpp"
#include "localui/http/connection.hpp"

namespace orvit::localui {

namespace {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using server_detail::Connection;
using server_detail::ServerState;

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

// The answer of a connection past the cap when no other could be shed.
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// How long, and how much of, a turned-away client's request is read and dropped after the answer.
constexpr auto kTurnAwayLinger = std::chrono::seconds(1);
constexpr std::size_t kTurnAwayDrainBytes = 64 * 1024;

asio::awaitable<void> drain(tcp::socket& socket) {
  std::array<char, 4096> buf{};
  std::size_t total = 0;
  while (total < kTurnAwayDrainBytes) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), kNoThrow);
    if (ec) co_return;
    total += n;
  }
}

// Answers 503 with Retry-After and closes. The request the client may already have sent is read and dropped for a
// short, bounded while, so that the close does not reset the connection before the answer is read.
asio::awaitable<void> turn_away(tcp::socket socket) {
  using namespace asio::experimental::awaitable_operators;
  boost::system::error_code ignored;
  asio::steady_timer timer(socket.get_executor(), kTurnAwayLinger);
  auto written =
      co_await (asio::async_write(socket, asio::buffer(kBusyAnswer), kNoThrow) || timer.async_wait(kNoThrow));
  if (written.index() == 0) {
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await (drain(socket) || timer.async_wait(kNoThrow));
  }
  socket.close(ignored);
}

// Registers and starts a connection, shedding another when it is past the cap; answers 503 when nothing can be shed.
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
    asio::co_spawn(exec, turn_away(std::move(connection->stream.socket())), [](std::exception_ptr e) {
      if (e) log_escaped_exception("local UI turn-away", e);
    });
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
