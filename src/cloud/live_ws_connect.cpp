// Opening the live meeting WebSocket: the URL from the server URL, TCP, TLS with the system roots, and the upgrade
// with only the credential and the workspace header. Every step runs on the new stream's strand within its own
// limit.

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <functional>

#include "cloud/api_client.hpp"
#include "cloud/call_helpers.hpp"
#include "cloud/live_ws_impl.hpp"
#include "cloud/upload_helpers.hpp"
#include "cloud/url.hpp"
#include "common/no_throw.hpp"
#include "common/text.hpp"

namespace orvit::cloud {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// application/x-www-form-urlencoded: percent-encoding with a space as "+".
std::string form_encode(std::string_view value) {
  std::string encoded = percent_encode(value);
  for (std::size_t at = encoded.find("%20"); at != std::string::npos; at = encoded.find("%20", at + 1)) {
    encoded.replace(at, 3, "+");
  }
  return encoded;
}

}  // namespace

Result<LiveWsEndpoint> live_ws_endpoint(const CloudSettings& settings, std::string_view live_meeting_id) {
  std::string base = base_url(settings.server_url);
  if (base.starts_with("https://")) {
    base.replace(0, 8, "wss://");
  } else if (base.starts_with("http://")) {
    base.replace(0, 7, "ws://");
  } else {
    base.insert(0, "wss://");
  }
  const std::string text = base + "/api/meetings/live/" + percent_encode(live_meeting_id) + "/stream";
  auto parsed = boost::urls::parse_uri(text);  // a view into `text`
  if (!parsed) return fail("Invalid live WebSocket URL", ErrorKind::kTransport);
  boost::urls::url url(*parsed);
  url.set_encoded_query("sampleRate=16000&channels=2&language=" + form_encode(detail::live_language(settings)) +
                        "&mode=" + form_encode(settings.meeting_mode));

  LiveWsEndpoint target;
  target.tls = url.scheme() == "wss";
  target.host = url.host_address();
  if (!url.has_authority() || target.host.empty()) return fail("Live WS URL missing host", ErrorKind::kTransport);
  const std::uint16_t default_port = target.tls ? 443 : 80;
  target.port = url.has_port() && url.port_number() != 0 ? url.port_number() : default_port;
  target.host_header = std::string(url.encoded_host());
  if (target.port != default_port) target.host_header += ":" + std::to_string(target.port);
  target.target = std::string(url.encoded_target());
  if (target.target.empty()) target.target = "/";
  if (has_control_chars(target.host_header) || has_control_chars(target.target)) {
    return fail("Invalid WS client request", ErrorKind::kTransport);
  }
  return target;
}

namespace {

// The handshake headers: the credential and exactly one workspace header (an org id that is not a valid header
// value is left out).
Result<std::vector<std::pair<beast::string_view, std::string>>> upgrade_headers(const CloudSettings& settings) {
  const std::string_view bearer = settings.bearer ? text::trim(*settings.bearer) : std::string_view();
  if (has_control_chars(bearer)) return fail("Invalid Authorization header", ErrorKind::kTransport);
  std::vector<std::pair<beast::string_view, std::string>> headers;
  headers.emplace_back("Authorization", "Bearer " + std::string(bearer));
  const auto workspace = detail::workspace_of(settings.active_org_id);
  if (!workspace) {
    headers.emplace_back("X-Orvit-Skip-Org", "1");
  } else if (!has_control_chars(*workspace)) {
    headers.emplace_back("X-Orvit-Org-Id", *workspace);
  }
  return headers;
}

// A limit on one opening step: when it runs out while the step is still awaited, `on_expire` runs (on the
// strand) to abort the step. Disarmed by the destructor, so a late expiry never touches finished objects.
class StepDeadline {
 public:
  StepDeadline(const asio::any_io_executor& strand, std::chrono::milliseconds limit, std::function<void()> on_expire)
      : state_(std::make_shared<State>()), timer_(strand, limit) {
    state_->on_expire = std::move(on_expire);
    timer_.async_wait([state = state_](boost::system::error_code ec) {
      if (ec || !state->armed) return;
      state->expired = true;
      state->on_expire();
    });
  }
  ~StepDeadline() {
    state_->armed = false;
    timer_.cancel();
  }
  StepDeadline(const StepDeadline&) = delete;
  StepDeadline& operator=(const StepDeadline&) = delete;
  bool expired() const { return state_->expired; }

 private:
  struct State {
    bool armed = true;
    bool expired = false;
    std::function<void()> on_expire;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

asio::awaitable<Result<beast::tcp_stream>> connect_tcp(const asio::any_io_executor& strand,
                                                       const LiveWsEndpoint& target, const LiveWsTimeouts& limits) {
  const std::chrono::milliseconds limit = limits.connect;
  tcp::resolver resolver(strand);
  beast::tcp_stream stream(strand);
  StepDeadline deadline(strand, limit, [&resolver, &stream] {
    resolver.cancel();
    stream.cancel();
  });
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, std::to_string(target.port), kNoThrow);
  boost::system::error_code ec = rec;
  if (!ec && !deadline.expired()) std::tie(ec, std::ignore) = co_await stream.async_connect(endpoints, kNoThrow);
  if (deadline.expired()) co_return fail("Live WS TCP connect timeout", ErrorKind::kTransport);
  if (ec) co_return fail(Error(ec.message(), ErrorKind::kTransport).context("Live WS TCP connect error"));
  boost::system::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  if (limits.send_buffer_bytes) {
    stream.socket().set_option(asio::socket_base::send_buffer_size(*limits.send_buffer_bytes), ignored);
  }
  co_return stream;
}

Result<std::shared_ptr<ssl::context>> tls_client_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                       ec);
  if (!ec) context->set_default_verify_paths(ec);
  if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail("TLS config error: " + ec.message(), ErrorKind::kTransport);
  return context;
}

// Server name for SNI (host names only) and the name or address the certificate must carry.
Status set_server_name(SSL* handle, const std::string& host) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  const bool ok = ec ? SSL_set_tlsext_host_name(handle, host.c_str()) == 1 && SSL_set1_host(handle, host.c_str()) == 1
                     : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), address.to_string().c_str()) == 1;
  if (!ok) return fail("Invalid TLS ServerName: " + host, ErrorKind::kTransport);
  return {};
}

asio::awaitable<Result<DesktopWsIo>> open_io(const asio::any_io_executor& strand, const LiveWsEndpoint& target,
                                             const LiveWsTimeouts& limits, std::shared_ptr<ssl::context>& context) {
  auto tcp_stream = co_await connect_tcp(strand, target, limits);
  if (!tcp_stream) co_return fail(std::move(tcp_stream.error()));
  if (!target.tls) co_return DesktopWsIo(std::move(*tcp_stream));

  auto made = tls_client_context();
  if (!made) co_return fail(std::move(made.error()));
  context = std::move(*made);
  auto tls = std::make_unique<DesktopWsIo::TlsStream>(std::move(*tcp_stream), *context);
  if (auto named = set_server_name(tls->native_handle(), target.host); !named) co_return fail(named.error());
  boost::system::error_code ec;
  {
    DesktopWsIo::TlsStream* raw = tls.get();
    StepDeadline deadline(strand, limits.tls_handshake, [raw] { raw->next_layer().cancel(); });
    std::tie(ec) = co_await tls->async_handshake(ssl::stream_base::client, kNoThrow);
    if (deadline.expired()) co_return fail("Live WS TLS handshake timeout", ErrorKind::kTransport);
  }
  if (ec) co_return fail(Error(ec.message(), ErrorKind::kTransport).context("Live WS TLS handshake failed"));
  co_return DesktopWsIo(std::move(tls));
}

using Strand = LiveMeetingWsStream::Impl::Strand;

asio::awaitable<Result<LiveMeetingWsStream>> open_live_ws(
    Strand strand, LiveWsEndpoint target, std::vector<std::pair<beast::string_view, std::string>> headers,
    LiveWsTimeouts limits) {
  std::shared_ptr<ssl::context> context;
  auto io = co_await open_io(strand, target, limits, context);
  if (!io) co_return fail(std::move(io.error()));
  auto impl = std::make_shared<LiveMeetingWsStream::Impl>(strand, std::move(*io), std::move(context), limits.write,
                                                          limits.close);
  auto& ws = impl->ws;
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    request.erase(beast::http::field::user_agent);
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type response;
  boost::system::error_code ec;
  {
    StepDeadline deadline(strand, limits.upgrade, [&ws] { ws.next_layer().tcp().cancel(); });
    std::tie(ec) = co_await ws.async_handshake(response, target.host_header, target.target, kNoThrow);
    if (deadline.expired()) co_return fail("Live WS upgrade timeout", ErrorKind::kTransport);
  }
  if (ec) {
    Error error = ec == websocket::error::upgrade_declined
                      ? Error(ec.message(), ErrorKind::kHttpStatus, static_cast<int>(response.result_int()))
                      : Error(ec.message(), ErrorKind::kTransport);
    co_return fail(std::move(error).context("Live WS upgrade rejected"));
  }
  impl->start_reader();
  co_return LiveMeetingWsStream(std::move(impl));
}

}  // namespace

Task<Result<LiveMeetingWsStream>> OrvitDesktopApiClient::connect_live_meeting_stream(
    CloudSettings settings, std::string live_meeting_id) const {
  if (!settings.bearer || text::trim(*settings.bearer).empty()) co_return fail("Sign in to Orvit Desktop first");
  auto target = live_ws_endpoint(settings, live_meeting_id);
  if (!target) co_return fail(std::move(target.error()));
  auto headers = upgrade_headers(settings);
  if (!headers) co_return fail(std::move(headers.error()));
  const Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, open_live_ws(strand, std::move(*target), std::move(*headers), settings_.live_ws), asio::use_awaitable);
}

}  // namespace orvit::cloud
