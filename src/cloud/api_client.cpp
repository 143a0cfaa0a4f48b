#include "cloud/api_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud/call_helpers.hpp"
#include "cloud/curl_bridge.hpp"
#include "cloud/error_text.hpp"
#include "cloud/url.hpp"
#include "common/text.hpp"
#include "common/thread_name.hpp"

namespace orvit::cloud {

CloudClientSettings CloudClientSettings::defaults() {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  CloudClientSettings s;
  s.http = HttpClientSettings{};
  s.upload_http.connect_timeout = milliseconds{15'000};
  s.upload_http.total_timeout = milliseconds{180'000};
  s.upload_http.tcp_keepalive = seconds{20};
  s.upload_http.pool_idle_timeout = seconds{30};
  s.download_http.total_timeout.reset();
  s.download_http.read_timeout = milliseconds{60'000};
  s.download_http.accept_gzip = false;
  return s;
}

namespace {

// One thread opens upload files and reads small ones whole: each takes a moment next to sending them.
constexpr std::size_t kFileReadThreads = 1;

Task<Status> steady_sleep(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return fail(Error("Upload cancelled", ErrorKind::kCancelled));
  co_return Status{};
}

}  // namespace

OrvitDesktopApiClient::OrvitDesktopApiClient() : OrvitDesktopApiClient(CloudClientSettings::defaults()) {}

// The three clients share one transfer thread and its connection cache; each request carries its client's
// settings, including how old an idle connection may be to be reused.
OrvitDesktopApiClient::OrvitDesktopApiClient(const CloudClientSettings& settings)
    : http(CurlBridge::create(), settings.http),
      upload_http(http.bridge(), settings.upload_http),
      download_http(http.bridge(), settings.download_http),
      chunk_retry_sleep(&steady_sleep),
      settings_(settings),
      file_reads_(std::make_shared<boost::asio::thread_pool>(kFileReadThreads)) {
  name_pool_threads(*file_reads_, kFileReadThreads, "orvit-files");
}

Result<HttpRequest> OrvitDesktopApiClient::attach_auth_and_org(HttpRequest request, const CloudSettings& settings) {
  if (auto ok = detail::attach_auth(request, settings); !ok) return fail(std::move(ok.error()));
  if (auto ok = detail::attach_workspace(request, detail::workspace_of(settings.active_org_id)); !ok) {
    return fail(std::move(ok.error()));
  }
  return request;
}

namespace detail {

Error with_call_context(Error error, std::string_view sentence) {
  const bool transport = error.kind() == ErrorKind::kTransport || error.kind() == ErrorKind::kCancelled;
  if (!transport || sentence.empty()) return error;
  return std::move(error).context(std::string(sentence));
}

std::optional<std::string> workspace_of(const std::optional<std::string>& active_org_id) {
  if (!active_org_id) return std::nullopt;
  const std::string_view trimmed = text::trim(*active_org_id);
  if (trimmed.empty() || text::iequals_ascii(trimmed, "personal")) return std::nullopt;
  return std::string(trimmed);
}

Status attach_auth(HttpRequest& request, const CloudSettings& settings) {
  const std::string_view bearer = settings.bearer ? text::trim(*settings.bearer) : std::string_view();
  if (bearer.empty()) return fail("Sign in to Orvit Desktop first");
  if (has_control_chars(bearer)) {
    return fail("The sign-in credential holds control characters; sign in again", ErrorKind::kTransport);
  }
  request.header("Authorization", "Bearer " + std::string(bearer));
  return {};
}

Status attach_workspace(HttpRequest& request, const std::optional<std::string>& workspace) {
  if (!workspace) {
    request.header("X-Orvit-Skip-Org", "1");
    return {};
  }
  if (has_control_chars(*workspace)) {
    return fail("The workspace id holds control characters", ErrorKind::kTransport);
  }
  request.header("X-Orvit-Org-Id", *workspace);
  return {};
}

Error refusal(int status, std::string_view text) {
  return Error(clean_http_error_message(static_cast<std::uint16_t>(status), text), ErrorKind::kHttpStatus, status);
}

Task<Result<HttpReply>> send_call(const HttpClient& client, HttpRequest request, std::string_view sentence) {
  auto reply = co_await client.send(std::move(request));
  if (!reply) co_return fail(with_call_context(std::move(reply.error()), sentence));
  co_return reply;
}

Task<Result<json>> send_json_call(const HttpClient& client, HttpRequest request, std::string_view sentence) {
  auto reply = co_await send_call(client, std::move(request), sentence);
  if (!reply) co_return fail(std::move(reply.error()));
  auto value = OrvitDesktopApiClient::read_json_response(*reply);
  if (!value) co_return fail(with_call_context(std::move(value.error()), sentence));
  co_return value;
}

Result<HttpRequest> authed_request(const CloudSettings& settings, std::string method, std::string_view path_and_query,
                                   std::string_view sentence) {
  if (auto ok = check_path_segments(path_and_query); !ok)
    return fail(with_call_context(std::move(ok.error()), sentence));
  HttpRequest request;
  request.method = std::move(method);
  request.url = cloud_url(settings.server_url, path_and_query);
  auto signed_request = OrvitDesktopApiClient::attach_auth_and_org(std::move(request), settings);
  if (!signed_request) return fail(with_call_context(std::move(signed_request.error()), sentence));
  return signed_request;
}

json unwrap(json value, std::string_view member) {
  if (value.is_object()) {
    auto it = value.find(member);
    if (it != value.end()) return std::move(*it);
  }
  return value;
}

}  // namespace detail

}  // namespace orvit::cloud
