#pragma once
// A real local UI server on 127.0.0.1 with routes of every extractor kind, each answering what it received and
// counting the requests that passed the access check, so tests see both the answer and the effect.

#include <gtest/gtest.h>

#include <atomic>

#include "common/async_runtime.hpp"
#include "localui/auth.hpp"
#include "localui/event_stream.hpp"
#include "localui/http/server.hpp"
#include "raw_http.hpp"

namespace orvit::localui {

// Reads a streamed request body to its end: its size, or the read's error.
inline boost::asio::awaitable<Result<std::size_t>> read_body_size(RequestBodyReader& body) {
  std::size_t bytes = 0;
  for (;;) {
    auto piece = co_await body.read_some();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return bytes;
    bytes += (*piece)->size();
  }
}

// The Content-Type line of a JSON request.
inline constexpr const char* kJsonType = "Content-Type: application/json\r\n";

inline constexpr std::string_view kTestToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class LocalServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    runtime_ = *AsyncRuntime::create(2, 1);
    bus_ = UiEventBus::create();
    auto router = std::make_shared<Router>();
    add_routes(*router);
    auto port = start_local_ui_server(*runtime_, router, options);
    ASSERT_TRUE(port) << port.error().full_chain();
    port_ = *port;
  }
  void SetUp() override { start(); }

  // Header-only access, like most of the API: answers what the extractors produced.
  Handler guarded_echo() {
    return [this](LocalRequest req) -> boost::asio::awaitable<HttpResponse> {
      if (!check_ui_auth(kTestToken, req.headers, std::nullopt)) co_return forbidden();
      effects_.fetch_add(1);
      json out{{"ok", true}};
      if (req.id) out["id"] = *req.id;
      if (req.json_body) out["body"] = *req.json_body;
      if (req.export_payload) out["format"] = req.export_payload->format.value_or("");
      if (!req.body.empty()) out["bytes"] = req.body.size();
      if (req.body_reader) {
        auto bytes = co_await read_body_size(*req.body_reader);
        if (!bytes) co_return json_err(400, bytes.error().message());
        out["bytes"] = *bytes;
      }
      co_return HttpResponse::json_value(out);
    };
  }

  void add_routes(Router& r) {
    r.add("GET", "/app", {.query = QueryKind::kToken}, [](LocalRequest req) -> boost::asio::awaitable<HttpResponse> {
      if (!req.token_query->token || !constant_time_equals(*req.token_query->token, kTestToken)) {
        co_return forbidden();
      }
      co_return HttpResponse::html("<html></html>");
    });
    r.add("GET", "/local-api/events", {.query = QueryKind::kToken},
          [this](LocalRequest req) -> boost::asio::awaitable<HttpResponse> {
            co_return handle_sse_events(kTestToken, *bus_, req);
          });
    r.add("GET", "/local-api/state", {}, guarded_echo());
    r.add("POST", "/local-api/config", {.body = BodyKind::kJson}, guarded_echo());
    r.add("POST", "/local-api/banner/hide", {.body = BodyKind::kOptionalJson}, guarded_echo());
    r.add("POST", "/local-api/spool/discard-all", {.body = BodyKind::kBytes}, guarded_echo());
    r.add("POST", "/local-api/spool/{id}/retry", {}, guarded_echo());
    r.add("DELETE", "/local-api/spool/{id}", {}, guarded_echo());
    r.add("POST", "/local-api/upload-file", {.body = BodyKind::kMultipart, .body_limit = kUploadBodyLimit},
          guarded_echo());
    r.add("POST", "/local-api/transcripts/{id}/export",
          {.query = QueryKind::kToken, .body = BodyKind::kOptionalExportPayload}, guarded_echo());
    // Answers 200 with the header {"name": "value"} of its JSON body, and "contentType" as its Content-Type.
    r.add("POST", "/test/answer-header", {.body = BodyKind::kJson},
          [](LocalRequest req) -> boost::asio::awaitable<HttpResponse> {
            auto res = HttpResponse::empty(200);
            const json& body = *req.json_body;
            res.headers.emplace_back(body.value("name", ""), body.value("value", ""));
            res.content_type = body.value("contentType", "");
            res.body = "answer";
            co_return res;
          });
  }

  // Opens an event stream with the test token and returns once its head arrived (the receiver is subscribed by
  // then).
  std::unique_ptr<testing::RawConnection> open_stream(const std::string& extra_headers = token_header(),
                                                      const std::string& query = "") const {
    auto c = std::make_unique<testing::RawConnection>(port_);
    c->send(testing::http_request(port_, "GET", "/local-api/events" + query, extra_headers));
    auto head = c->read_head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-type"], "text/event-stream");
    EXPECT_EQ(head.headers["cache-control"], "no-cache");
    return c;
  }

  static std::string token_header() { return "x-orvit-desktop-token: " + std::string(kTestToken) + "\r\n"; }

  std::shared_ptr<AsyncRuntime> runtime_;
  std::shared_ptr<UiEventBus> bus_;
  std::uint16_t port_ = 0;
  std::atomic<int> effects_{0};
};

}  // namespace orvit::localui
