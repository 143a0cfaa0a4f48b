#include "app/handoff_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/async_runtime.hpp"
#include "common/json.hpp"
#include "common/no_throw.hpp"
#include "localui/instance_proof.hpp"

namespace orvit {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool is_header_safe(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Connects to the instance's loopback port and sends one JSON POST (with the UI token when one is given), all
// within `deadline`. False when either step fails.
asio::awaitable<bool> post_json(beast::tcp_stream& stream, std::uint16_t port, std::string target, std::string body,
                                const std::string* ui_token, std::chrono::steady_clock::time_point deadline) {
  stream.expires_at(deadline);
  auto [connect_ec] =
      co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), kNoThrow);
  if (connect_ec) co_return false;
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::content_type, "application/json");
  if (ui_token != nullptr) req.set("x-orvit-desktop-token", *ui_token);
  req.keep_alive(false);
  req.body() = std::move(body);
  req.prepare_payload();
  stream.expires_at(deadline);
  auto [write_ec, written] = co_await http::async_write(stream, req, kNoThrow);
  co_return !write_ec;
}

asio::awaitable<bool> focus_request(std::uint16_t port, std::string token, std::string body,
                                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  if (!co_await post_json(stream, port, "/local-api/focus-instance", std::move(body), &token, deadline)) {
    co_return false;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  stream.expires_at(deadline);
  auto [read_ec, read] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
  if (read_ec) co_return false;
  const unsigned status = parser.get().result_int();
  co_return status >= 200 && status <= 299;
}

// The answer to a challenge is small; a longer one is not a proof.
constexpr std::uint64_t kProofAnswerLimit = 4096;

asio::awaitable<bool> proof_request(std::uint16_t port, std::string instance_token, std::string challenge,
                                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  std::string body = dump_compact(json{{"challenge", challenge}});
  if (!co_await post_json(stream, port, localui::kInstanceProofPath, std::move(body), nullptr, deadline)) {
    co_return false;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kProofAnswerLimit);
  stream.expires_at(deadline);
  auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  if (read_ec || parser.get().result_int() != 200) co_return false;
  const auto answer = parse_json_strict(parser.get().body());
  if (!answer) co_return false;
  const auto proof = string_member(*answer, "proof");
  co_return proof.has_value() && localui::instance_proof_matches(instance_token, challenge, *proof);
}

}  // namespace

bool instance_proves_itself(AsyncRuntime& runtime, std::uint16_t port, const std::string& instance_token,
                            std::chrono::milliseconds limit) {
  if (instance_token.empty()) return false;
  auto challenge = localui::mint_instance_challenge();
  if (!challenge) return false;
  try {
    return asio::co_spawn(asio::make_strand(runtime.io()),
                          proof_request(port, instance_token, std::move(*challenge), limit), asio::use_future)
        .get();
  } catch (const std::exception&) {
    return false;
  }
}

bool send_focus_request(AsyncRuntime& runtime, std::uint16_t port, const std::string& ui_token,
                        const std::optional<std::string>& deep_link, std::chrono::milliseconds limit) {
  if (!is_header_safe(ui_token)) return false;
  const json body{{"deepLink", deep_link ? json(*deep_link) : json(nullptr)}};
  try {
    // The stream's time-out handler and the request run on one strand, as Beast requires.
    return asio::co_spawn(asio::make_strand(runtime.io()), focus_request(port, ui_token, dump_compact(body), limit),
                          asio::use_future)
        .get();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace orvit
