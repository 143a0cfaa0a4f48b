#include "fake_cloud/fake_live_ws.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>

#include "common/no_throw.hpp"

namespace orvit::fake_cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::vector<LiveWsFrame> LiveWsConnection::frames_of(LiveWsFrame::Kind kind) const {
  std::vector<LiveWsFrame> out;
  for (const auto& frame : frames) {
    if (frame.kind == kind) out.push_back(frame);
  }
  return out;
}

struct FakeLiveWsHub::Connection : std::enable_shared_from_this<FakeLiveWsHub::Connection> {
  struct Outgoing {
    bool ping = false;
    std::string data;
  };

  explicit Connection(beast::tcp_stream stream) : ws(std::move(stream)) {}

  websocket::stream<beast::tcp_stream> ws;
  LiveWsConnection record;  // hub mutex

  // Server thread only.
  std::deque<Outgoing> queue;
  bool writing = false;

  void send(Outgoing item) {
    queue.push_back(std::move(item));
    if (writing) return;
    writing = true;
    asio::co_spawn(ws.get_executor(), write_loop(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self) {
    while (!self->queue.empty()) {
      Outgoing item = std::move(self->queue.front());
      self->queue.pop_front();
      if (item.ping) {
        co_await self->ws.async_ping(websocket::ping_data(item.data), kNoThrow);
      } else {
        self->ws.text(true);
        co_await self->ws.async_write(asio::buffer(item.data), kNoThrow);
      }
    }
    self->writing = false;
  }

  // Closes the TCP connection (after the WebSocket ended).
  void finish() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  // Drops the connection with a reset: no Close, and the client's next send fails.
  void cut() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(asio::socket_base::linger(true, 0), ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

namespace {

orvit::json first_event(LiveWsScript::FirstEvent first) {
  switch (first) {
    case LiveWsScript::FirstEvent::kReady:
      return {{"type", "ready"}};
    case LiveWsScript::FirstEvent::kSessionStarted:
      return {{"type", "session_started"}, {"sessionId", "ws_session_1"}};
    case LiveWsScript::FirstEvent::kOther:
      return {{"type", "partial"}, {"text", "too early"}};
    case LiveWsScript::FirstEvent::kNone:
      break;
  }
  return nullptr;
}

bool is_stop(const std::string& text) {
  const auto value = orvit::json::parse(text, nullptr, false);
  return value.is_object() && value.value("type", "") == "stop";
}

}  // namespace

std::optional<std::string> FakeLiveWsHub::stream_meeting_id(std::string_view path) {
  constexpr std::string_view kPrefix = "/api/meetings/live/";
  constexpr std::string_view kSuffix = "/stream";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return std::nullopt;
  const std::string_view id = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

asio::awaitable<void> FakeLiveWsHub::serve(beast::tcp_stream stream,
                                           beast::http::request<beast::http::string_body> upgrade,
                                           RecordedRequest handshake, std::string meeting_id) {
  auto conn = std::make_shared<Connection>(std::move(stream));
  const LiveWsScript plan = script_for(meeting_id);
  {
    std::lock_guard lock(mutex_);
    conn->record.handshake = std::move(handshake);
    connections_[meeting_id].push_back(conn);
  }
  auto record = [this, raw = conn.get()](LiveWsFrame::Kind kind, std::string data) {
    std::lock_guard lock(mutex_);
    raw->record.frames.push_back({kind, std::move(data)});
  };
  conn->ws.control_callback([record](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) record(LiveWsFrame::Kind::kPong, std::string(payload));
    if (kind == websocket::frame_type::close) record(LiveWsFrame::Kind::kClose, std::string(payload));
  });
  conn->ws.auto_fragment(false);
  if (plan.read_nothing) {
    beast::error_code ignored;
    beast::get_lowest_layer(conn->ws).socket().set_option(asio::socket_base::receive_buffer_size(1), ignored);
  }
  auto [accept_ec] = co_await conn->ws.async_accept(upgrade, kNoThrow);
  if (!accept_ec) {
    if (const auto first = first_event(plan.first); !first.is_null()) conn->send({false, dump_compact(first)});
    for (const auto& event : plan.events_after_first) conn->send({false, dump_compact(event)});
    if (plan.read_nothing) {
      // Holds the connection, unread, until the server stops.
      asio::steady_timer hold(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await hold.async_wait(kNoThrow);
    }
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await conn->ws.async_read(buffer, kNoThrow);
      if (ec) break;
      std::string data = beast::buffers_to_string(buffer.data());
      const bool text = conn->ws.got_text();
      const bool stop = text && is_stop(data);
      record(text ? LiveWsFrame::Kind::kText : LiveWsFrame::Kind::kBinary, std::move(data));
      if (!stop) continue;
      for (const auto& event : plan.events_on_stop) conn->send({false, dump_compact(event)});
      if (plan.send_stopped) conn->send({false, R"({"type":"stopped"})"});
      if (plan.answer_close) continue;
      // Never answers a Close: reads raw bytes past the WebSocket until the client drops the connection.
      char scratch[4096];
      for (;;) {
        auto [raw_ec, raw_n] =
            co_await beast::get_lowest_layer(conn->ws).socket().async_read_some(asio::buffer(scratch), kNoThrow);
        if (raw_ec) break;
      }
      break;
    }
  }
  conn->finish();
  std::lock_guard lock(mutex_);
  conn->record.ended = true;
}

void FakeLiveWsHub::script(std::string meeting_id, LiveWsScript script) {
  std::lock_guard lock(mutex_);
  scripts_[std::move(meeting_id)] = std::move(script);
}

LiveWsScript FakeLiveWsHub::script_for(const std::string& meeting_id) const {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(meeting_id);
  return it == scripts_.end() ? LiveWsScript{} : it->second;
}

std::vector<LiveWsConnection> FakeLiveWsHub::connections(std::string_view meeting_id) const {
  std::lock_guard lock(mutex_);
  std::vector<LiveWsConnection> out;
  auto it = connections_.find(meeting_id);
  if (it == connections_.end()) return out;
  for (const auto& conn : it->second) out.push_back(conn->record);
  return out;
}

std::vector<std::shared_ptr<FakeLiveWsHub::Connection>> FakeLiveWsHub::open_connections(
    std::string_view meeting_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Connection>> out;
  auto it = connections_.find(meeting_id);
  if (it == connections_.end()) return out;
  for (const auto& conn : it->second) {
    if (!conn->record.ended) out.push_back(conn);
  }
  return out;
}

void FakeLiveWsHub::push(std::string_view meeting_id, const orvit::json& event) {
  for (auto& conn : open_connections(meeting_id)) {
    asio::post(io_, [conn, text = dump_compact(event)]() mutable { conn->send({false, std::move(text)}); });
  }
}

void FakeLiveWsHub::ping(std::string_view meeting_id, std::string payload) {
  for (auto& conn : open_connections(meeting_id)) {
    asio::post(io_, [conn, payload] { conn->send({true, payload}); });
  }
}

void FakeLiveWsHub::cut(std::string_view meeting_id) {
  for (auto& conn : open_connections(meeting_id)) {
    asio::post(io_, [conn] { conn->cut(); });
  }
}

}  // namespace orvit::fake_cloud
