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
#include <boost/url/decode_view.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "fake_cloud/fake_cloud_state.hpp"

namespace orvit::fake_cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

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
  FakeCloudState state;

  FakeReply dispatch(const RecordedRequest& request) {
    Handler handler;
    PathParams params;
    {
      std::lock_guard lock(mutex);
      for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it->method != request.method || it->path != request.path) continue;
        FakeReply reply = it->reply;
        if (it->remaining > 0 && --it->remaining == 0) overrides.erase(it);
        return reply;
      }
      const auto segments = split_path(request.path);
      for (auto it = routes.rbegin(); it != routes.rend() && !handler; ++it) {
        if (it->method != request.method) continue;
        const auto pattern = split_path(it->pattern);
        if (pattern.size() != segments.size()) continue;
        PathParams found;
        bool match = true;
        for (std::size_t i = 0; i < pattern.size() && match; ++i) {
          if (pattern[i] == "{}") {
            found.push_back(decode(segments[i]));
          } else {
            match = pattern[i] == segments[i];
          }
        }
        if (match) {
          handler = it->handler;
          params = std::move(found);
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
    if (reply.head_delay.count() > 0) {
      asio::steady_timer timer(stream.get_executor(), reply.head_delay);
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

  asio::awaitable<void> serve(tcp::socket socket) {
    // Head and body go out in separate writes; without this, Nagle's algorithm would hold the body back until the
    // client's delayed acknowledgement of the head.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(512ull * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (ec) break;
      const auto& message = parser.get();
      RecordedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      const auto question = request.target.find('?');
      request.path = request.target.substr(0, question);
      if (question != std::string::npos) request.query = request.target.substr(question + 1);
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      {
        std::lock_guard lock(mutex);
        records.push_back(request);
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
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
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

std::optional<orvit::json> FakeCloudServer::transcript(std::string_view id) const {
  std::lock_guard lock(impl_->state.mutex);
  for (const auto& t : impl_->state.transcripts) {
    if (t.value("id", "") == id) return t;
  }
  return std::nullopt;
}

}  // namespace orvit::fake_cloud
