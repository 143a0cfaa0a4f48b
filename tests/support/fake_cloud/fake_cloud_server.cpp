#include "fake_cloud/fake_cloud_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/decode_view.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>
#include <mutex>
#include <thread>

#include "common/no_throw.hpp"
#include "common/text.hpp"
#include "fake_cloud/fake_cloud_state.hpp"
#include "fake_cloud/fake_live_ws.hpp"

namespace orvit::fake_cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

std::string decode(std::string_view raw) {
  auto pct = boost::urls::make_pct_string_view(raw);
  return pct ? pct->decode() : std::string(raw);
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// The decoded "{}" segments when `path` matches `pattern` segment by segment.
std::optional<PathParams> match_path(std::string_view pattern, std::string_view path) {
  const auto want = split_path(pattern);
  const auto have = split_path(path);
  if (want.size() != have.size()) return std::nullopt;
  PathParams found;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{}") {
      found.push_back(decode(have[i]));
    } else if (want[i] != have[i]) {
      return std::nullopt;
    }
  }
  return found;
}

// What one read of a connection can take (Beast reads at most 64 KiB at a time).
constexpr std::size_t kReadBufferBytes = 64 * 1024;

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
};

struct Override {
  std::string method;
  std::string path;
  FakeReply reply;
  int remaining;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::iequals_ascii(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query_param(std::string_view key) const {
  auto params = boost::urls::parse_query(query);
  if (!params) return std::nullopt;
  for (const auto& param : *params) {
    if (param.key == key) return std::string(param.value.begin(), param.value.end());
  }
  return std::nullopt;
}

FakeReply FakeReply::json(int status, const orvit::json& value) {
  return text(status, dump_compact(value), "application/json");
}

FakeReply FakeReply::text(int status, std::string body, std::string content_type) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", std::move(content_type));
  return reply;
}

FakeReply FakeReply::html(int status, std::string page) {
  return text(status, std::move(page), "text/html; charset=utf-8");
}

FakeReply FakeReply::garbled() {
  FakeReply reply;
  reply.garble_head = true;
  return reply;
}

FakeReply FakeReply::empty(int status) {
  FakeReply reply;
  reply.status = status;
  return reply;
}

struct FakeCloudServer::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;  // guards routes, overrides, records and aborts
  std::vector<Route> routes;
  std::vector<Override> overrides;
  std::vector<RecordedRequest> records;
  int aborts = 0;
  int connections = 0;  // accepted so far (accept loop only)
  bool record_bodies = true;
  FakeCloudState state;
  FakeLiveWsHub live_ws{io};

  // The override for this request, used up by one. Mutex held.
  std::optional<FakeReply> take_override(const RecordedRequest& request) {
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
      if (it->method != request.method || !match_path(it->path, request.path)) continue;
      FakeReply reply = it->reply;
      if (it->remaining > 0 && --it->remaining == 0) overrides.erase(it);
      return reply;
    }
    return std::nullopt;
  }

  // How an upgrade to the live stream is answered: a refusal (override, auth, unknown meeting), or none to accept.
  std::optional<FakeReply> refuse_upgrade(const RecordedRequest& request, const std::string& meeting_id) {
    {
      std::lock_guard lock(mutex);
      if (auto reply = take_override(request)) return reply;
    }
    std::lock_guard lock(state.mutex);
    if (auto refused = check_auth(state, request)) return refused;
    if (!state.live_meetings.contains(meeting_id)) return error_reply(404, "Live meeting not found");
    return std::nullopt;
  }

  FakeReply dispatch(const RecordedRequest& request) {
    Handler handler;
    PathParams params;
    {
      std::lock_guard lock(mutex);
      if (auto reply = take_override(request)) return *reply;
      for (auto it = routes.rbegin(); it != routes.rend() && !handler; ++it) {
        if (it->method != request.method) continue;
        if (auto found = match_path(it->pattern, request.path)) {
          handler = it->handler;
          params = std::move(*found);
        }
      }
    }
    if (!handler) return FakeReply::json(404, orvit::json{{"error", "Not found"}});
    return handler(request, params);
  }

  void count_abort() {
    std::lock_guard lock(mutex);
    ++aborts;
  }

  // Waits until the client closes the connection (or the server stops).
  asio::awaitable<void> hold(beast::tcp_stream& stream) {
    char scratch[512];
    for (;;) {
      auto [ec, n] = co_await stream.socket().async_read_some(asio::buffer(scratch), kNoThrow);
      if (ec) break;
    }
    count_abort();
  }

  asio::awaitable<bool> write_reply(beast::tcp_stream& stream, const FakeReply& reply, bool keep_alive) {
    if (reply.stall_before_head) {
      co_await hold(stream);
      co_return false;
    }
    if (reply.garble_head) {
      // Not HTTP at all: the client fails before any head, and does not take it for a stale pooled connection.
      static constexpr std::string_view kGarbage = "XTTP/1.1 200 OK\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(kGarbage), kNoThrow);
      co_return false;
    }
    if (reply.head_delay.count() > 0) {
      asio::steady_timer timer(stream.get_executor(), reply.head_delay);
      co_await timer.async_wait(kNoThrow);
    }
    while (reply.head_gate && !reply.head_gate->open.load()) {
      asio::steady_timer timer(stream.get_executor(), std::chrono::milliseconds(5));
      co_await timer.async_wait(kNoThrow);
    }
    http::response<http::empty_body> head{static_cast<http::status>(reply.status), 11};
    for (const auto& [name, value] : reply.headers) head.set(name, value);
    head.content_length(reply.body.size());
    head.keep_alive(keep_alive && !reply.cut_after_bytes && !reply.stall_after_bytes);
    http::response_serializer<http::empty_body> serializer{head};
    auto [ec, n] = co_await http::async_write_header(stream, serializer, kNoThrow);
    if (ec) co_return false;

    std::size_t limit = reply.body.size();
    if (reply.stall_after_bytes) limit = std::min(limit, *reply.stall_after_bytes);
    if (reply.cut_after_bytes) limit = std::min(limit, *reply.cut_after_bytes);
    const std::size_t piece = reply.piece_bytes == 0 ? std::max<std::size_t>(limit, 1) : reply.piece_bytes;
    for (std::size_t sent = 0; sent < limit;) {
      if (sent > 0 && reply.piece_delay.count() > 0) {
        asio::steady_timer timer(stream.get_executor(), reply.piece_delay);
        co_await timer.async_wait(kNoThrow);
      }
      const std::size_t size = std::min(piece, limit - sent);
      auto [wec, written] = co_await asio::async_write(stream, asio::buffer(reply.body.data() + sent, size), kNoThrow);
      if (wec) {
        count_abort();
        co_return false;
      }
      sent += size;
    }
    if (reply.stall_after_bytes && limit < reply.body.size()) {
      co_await hold(stream);
      co_return false;
    }
    if (reply.cut_after_bytes && limit < reply.body.size()) co_return false;
    co_return head.keep_alive();
  }

  asio::awaitable<void> serve(tcp::socket socket, int connection) {
    // Head and body go out in separate writes; without this, Nagle's algorithm would hold the body back until the
    // client's delayed acknowledgement of the head.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    // Beast reads as much as the buffer has room for, at least 512 bytes: an empty buffer would take a large body
    // 512 bytes per read, with a round through the reactor each, and the server would cost more than its client.
    beast::flat_buffer buffer;
    buffer.reserve(kReadBufferBytes);
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(512ull * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (ec) break;
      auto& message = parser.get();
      RecordedRequest request;
      request.connection = connection;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      const auto question = request.target.find('?');
      request.path = request.target.substr(0, question);
      if (question != std::string::npos) request.query = request.target.substr(question + 1);
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = std::move(message.body());
      {
        std::lock_guard lock(mutex);
        if (record_bodies) {
          records.push_back(request);
        } else {
          std::string body = std::exchange(request.body, {});
          records.push_back(request);
          request.body = std::move(body);
        }
      }
      if (auto meeting = FakeLiveWsHub::stream_meeting_id(request.path);
          meeting && beast::websocket::is_upgrade(message)) {
        if (auto refused = refuse_upgrade(request, *meeting)) {
          co_await write_reply(stream, *refused, false);
          break;
        }
        co_await live_ws.serve(std::move(stream), parser.release(), std::move(request), *meeting);
        co_return;
      }
      const FakeReply reply = dispatch(request);
      if (!co_await write_reply(stream, reply, message.keep_alive())) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket), ++connections), asio::detached);
    }
  }
};

FakeCloudServer::FakeCloudServer() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<FakeCloudServer> FakeCloudServer::start(std::uint16_t port) {
  std::unique_ptr<FakeCloudServer> server(new FakeCloudServer());
  Impl& impl = *server->impl_;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen();
  impl.port = impl.acceptor.local_endpoint().port();
  install_default_routes(*server, impl.state);
  asio::co_spawn(impl.io, impl.accept_loop(), asio::detached);
  impl.thread = std::thread([&impl] { impl.io.run(); });
  return server;
}

FakeCloudServer::~FakeCloudServer() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeCloudServer::port() const { return impl_->port; }

std::string FakeCloudServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeCloudServer::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void FakeCloudServer::override_next(std::string method, std::string path, FakeReply reply, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides.push_back({std::move(method), std::move(path), std::move(reply), times});
}

void FakeCloudServer::clear_overrides() {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides.clear();
}

std::vector<RecordedRequest> FakeCloudServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<RecordedRequest> FakeCloudServer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->records) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeCloudServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
}

int FakeCloudServer::client_aborts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->aborts;
}

orvit::json FakeCloudServer::glossary() const {
  std::lock_guard lock(impl_->state.mutex);
  return orvit::json(impl_->state.glossary);
}

void FakeCloudServer::set_record_bodies(bool keep) {
  std::lock_guard lock(impl_->mutex);
  impl_->record_bodies = keep;
}

void FakeCloudServer::set_upload_chunk_bytes(orvit::json value) {
  std::lock_guard lock(impl_->state.mutex);
  impl_->state.chunk_bytes = std::move(value);
}

std::optional<UploadSessionView> FakeCloudServer::upload_session(std::string_view id) const {
  std::lock_guard lock(impl_->state.mutex);
  auto it = impl_->state.uploads.find(std::string(id));
  if (it == impl_->state.uploads.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeCloudServer::upload_session_ids() const {
  std::lock_guard lock(impl_->state.mutex);
  std::vector<std::string> ids;
  for (const auto& [id, session] : impl_->state.uploads) ids.push_back(id);
  return ids;
}

std::string FakeCloudServer::stage_upload_session(const std::string& bytes, const std::vector<std::size_t>& chunk_sizes,
                                                  bool streaming) {
  std::lock_guard lock(impl_->state.mutex);
  UploadSessionView session;
  session.id = "up_" + std::to_string(impl_->state.next_id++);
  session.streaming = streaming;
  session.init = {{"streaming", streaming}, {"repairWavHeader", true}, {"mimeType", "audio/wav"}};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < chunk_sizes.size(); ++i) {
    session.chunks[i] = bytes.substr(offset, chunk_sizes[i]);
    offset += chunk_sizes[i];
  }
  const std::string id = session.id;
  impl_->state.uploads.emplace(id, std::move(session));
  return id;
}

std::optional<LiveMeetingView> FakeCloudServer::live_meeting(std::string_view id) const {
  std::lock_guard lock(impl_->state.mutex);
  auto it = impl_->state.live_meetings.find(std::string(id));
  if (it == impl_->state.live_meetings.end()) return std::nullopt;
  return it->second;
}

std::string FakeCloudServer::create_live_meeting(std::string title) {
  std::lock_guard lock(impl_->state.mutex);
  LiveMeetingView meeting;
  meeting.id = "live_" + std::to_string(impl_->state.next_id++);
  meeting.start = {{"title", title}};
  impl_->state.transcripts.push_back({{"id", meeting.id}, {"title", title}, {"text", ""}, {"status", "live"}});
  const std::string id = meeting.id;
  impl_->state.live_meetings.emplace(id, std::move(meeting));
  return id;
}

void FakeCloudServer::script_live_ws(std::string meeting_id, LiveWsScript script) {
  impl_->live_ws.script(std::move(meeting_id), std::move(script));
}

std::vector<LiveWsConnection> FakeCloudServer::live_ws_connections(std::string_view meeting_id) const {
  return impl_->live_ws.connections(meeting_id);
}

void FakeCloudServer::push_live_event(std::string_view meeting_id, const orvit::json& event) {
  impl_->live_ws.push(meeting_id, event);
}

void FakeCloudServer::ping_live(std::string_view meeting_id, std::string payload) {
  impl_->live_ws.ping(meeting_id, std::move(payload));
}

void FakeCloudServer::cut_live(std::string_view meeting_id) { impl_->live_ws.cut(meeting_id); }

std::optional<orvit::json> FakeCloudServer::transcript(std::string_view id) const {
  std::lock_guard lock(impl_->state.mutex);
  for (const auto& t : impl_->state.transcripts) {
    if (t.value("id", "") == id) return t;
  }
  return std::nullopt;
}

}  // namespace orvit::fake_cloud
