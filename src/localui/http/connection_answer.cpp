#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/async_runtime.hpp"
#include "common/error_text.hpp"
#include "common/no_throw.hpp"
#include "localui/http/connection.hpp"
#include "localui/http/sse_format.hpp"

namespace orvit::localui::server_detail {

namespace {

using namespace asio::experimental::awaitable_operators;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxEventsPerWrite = kUiEventBusCapacity;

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

}  // namespace

// Runs on the connection's strand; the bus wakes it through a one-slot channel, so a send never waits for this
// stream. Once its head is written the stream has no time-out: a page may stall and catch up later.
asio::awaitable<void> Connection::stream_events(UiEventReceiver& rx) {
  auto exec = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(exec, 1);
  rx.set_waker([wake] { wake->try_send(boost::system::error_code{}); });
  http::response<http::empty_body> head{http::status::ok, 11};
  set_answer_header(head, "Content-Type", "text/event-stream");
  set_answer_header(head, "Cache-Control", "no-cache");
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer{head};
  stream.expires_after(options().write_timeout);
  auto [ec, written] = co_await http::async_write_header(stream, serializer, kNoThrow);
  stream.expires_never();
  auto gone = std::make_shared<bool>(false);
  if (!ec) asio::co_spawn(exec, watch_peer(stream.socket(), wake, gone), asio::detached);
  asio::steady_timer timer(exec);
  const auto keepalive = options().sse_keepalive;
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

asio::awaitable<bool> Connection::write_response(HttpResponse& res, bool keep_alive) {
  if (res.body_source) {
    http::response<http::empty_body> head;
    head.version(11);
    head.result(static_cast<unsigned>(res.status));
    if (!set_answer_fields(head, res)) co_return co_await write_header_failure(keep_alive);
    co_return co_await write_streamed_answer(stream, head, *res.body_source, res.body_length, keep_alive,
                                             options().write_timeout);
  }
  http::response<http::string_body> out;
  out.version(11);
  out.result(static_cast<unsigned>(res.status));
  if (!set_answer_fields(out, res)) co_return co_await write_header_failure(keep_alive);
  out.body() = std::move(res.body);
  co_return co_await write_message(out, keep_alive);
}

asio::awaitable<bool> Connection::write_header_failure(bool keep_alive) {
  spdlog::error("local UI server: an answer header held a character that is not allowed; answered 500");
  http::response<http::string_body> out{http::status::internal_server_error, 11};
  co_return co_await write_message(out, keep_alive);
}

asio::awaitable<bool> Connection::write_message(http::response<http::string_body>& out, bool keep_alive) {
  out.keep_alive(keep_alive);
  out.prepare_payload();
  stream.expires_after(options().write_timeout);
  auto [ec, written] = co_await http::async_write(stream, out, kNoThrow);
  co_return !ec && keep_alive;
}

asio::awaitable<HttpResponse> Connection::run_handler(const Route& route, LocalRequest request) {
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
  // The local API's error answer for an empty message.
  co_return HttpResponse::json_value(orvit::json{{"error", sanitize_error_string("")}}, 500);
}

}  // namespace orvit::localui::server_detail
