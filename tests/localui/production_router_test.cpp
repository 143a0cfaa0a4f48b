// The program's own route table on a real server and runtime: every route refuses a request without the token,
// malformed requests are refused by what each route declares before any token check, and hostile connections
// leave room for the next good request.

#include <filesystem>

#include "localui/http/server.hpp"
#include "localui/local_ui_router.hpp"
#include "raw_http.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit::localui {
namespace {

using testing::http_request;
using testing::raw_request;
using testing::RawConnection;

constexpr std::string_view kNonceRoute = "/auth/callback";  // a one-time nonce is its access check, not the token

class ProductionRouterTest : public testing_support::DesktopRuntimeTest {
 protected:
  // The program's table on a server of its own runtime, so that the test can end the server (the program never
  // does) and with it the handlers' copies of the desktop runtime.
  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    server_runtime_ = *AsyncRuntime::create(2, 1);
    router_ = build_local_ui_router(*rt_);
    auto port = start_local_ui_server(*server_runtime_, router_);
    ASSERT_TRUE(port) << port.error().full_chain();
    port_ = *port;
    config_before_ = config();
  }
  void TearDown() override {
    server_runtime_.reset();
    router_.reset();
    DesktopRuntimeTest::TearDown();
  }

  static std::string path_of(const Route& route) {
    std::string path = route.pattern;
    if (const auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, "mtg_0123456789ab");
    return path;
  }

  // A well-formed request for `route` apart from its access: the body its kind expects, `extra` header lines and
  // `query` after the path.
  std::string request_for(const Route& route, const std::string& extra, const std::string& query = "") const {
    std::string headers = extra;
    std::string body;
    switch (route.spec.body) {
      case BodyKind::kJson:
        headers += "Content-Type: application/json\r\n";
        body = "{}";
        break;
      case BodyKind::kBytes:
        body = "x";
        break;
      case BodyKind::kMultipart:
        headers += "Content-Type: multipart/form-data; boundary=b\r\n";
        body = "--b--\r\n";
        break;
      case BodyKind::kNone:
      case BodyKind::kOptionalJson:
      case BodyKind::kOptionalExportPayload:
        break;
    }
    return http_request(port_, route.method, path_of(route) + query, headers, body);
  }

  // A request head that announces `length` body bytes and sends none of them.
  std::string head_only(const Route& route, const std::string& extra, std::size_t length) const {
    return route.method + " " + path_of(route) + " HTTP/1.1\r\n" + testing::host_line(port_) + extra +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  // Nothing that a handler past its access check would leave behind.
  void expect_no_effect() {
    EXPECT_TRUE(fake_native::take_calls().empty());
    EXPECT_EQ(rt_->events->receiver_count(), 0u);
    EXPECT_EQ(config(), config_before_);
  }

  std::shared_ptr<AsyncRuntime> server_runtime_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Router> router_;
  DesktopConfig config_before_;
};

TEST_F(ProductionRouterTest, EveryRouteRefusesARequestWithoutTheRightToken) {
  ASSERT_GT(router_->size(), 0u);
  for (const auto& route : router_->routes()) {
    if (route.pattern == kNonceRoute) continue;
    const std::string name = route.method + " " + route.pattern;
    std::vector<std::string> requests = {
        request_for(route, ""),
        request_for(route, "x-orvit-desktop-token: wrong\r\n"),
        request_for(route, "x-orvit-desktop-token: " + rt_->ui_token.substr(1) + "\r\n"),
    };
    if (route.spec.query == QueryKind::kToken) requests.push_back(request_for(route, "", "?token=wrong"));
    for (const auto& request : requests) {
      const auto res = raw_request(port_, request);
      EXPECT_EQ(res.status, 403) << name;
      EXPECT_EQ(res.body, "") << name;
    }
  }
  expect_no_effect();
}

TEST_F(ProductionRouterTest, MalformedRequestsAreRefusedByWhatEachRouteDeclaresBeforeTheTokenCheck) {
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  std::vector<Case> cases = {
      {"unknown path", http_request(port_, "GET", "/nope"), 404},
      {"a /local alias that does not exist", http_request(port_, "POST", "/local/focus-instance"), 404},
  };
  const std::string json_type = "Content-Type: application/json\r\n";
  const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string too_deep = "[" + deepest + "]";
  // A JSON string exactly as long as the body limit, and one byte longer.
  const std::string at_limit = "\"" + std::string(kDefaultBodyLimit - 2, 'x') + "\"";
  int json_routes = 0;
  int token_query_routes = 0;
  for (const auto& route : router_->routes()) {
    const std::string name = route.method + " " + route.pattern + ": ";
    const std::string path = path_of(route);
    cases.push_back({name + "a method it lacks", http_request(port_, "PUT", path), 405});
    if (route.spec.body == BodyKind::kJson) {
      ++json_routes;
      cases.insert(
          cases.end(),
          {
              {name + "bad JSON", http_request(port_, route.method, path, json_type, "{bad"), 400},
              {name + "empty body", http_request(port_, route.method, path, json_type), 400},
              {name + "no Content-Type", http_request(port_, route.method, path, "", "{}"), 415},
              {name + "text/plain", http_request(port_, route.method, path, "Content-Type: text/plain\r\n", "{}"), 415},
              {name + "nested one past the cap", http_request(port_, route.method, path, json_type, too_deep), 400},
              {name + "nested to the cap", http_request(port_, route.method, path, json_type, deepest), 403},
              {name + "body at the limit", http_request(port_, route.method, path, json_type, at_limit), 403},
              {name + "body one byte past the limit", head_only(route, json_type, kDefaultBodyLimit + 1), 413},
              {name + "too large and of the wrong type",
               head_only(route, "Content-Type: text/plain\r\n", 3 * kDefaultBodyLimit), 415},
          });
    }
    if (route.spec.query == QueryKind::kToken) {
      ++token_query_routes;
      cases.insert(cases.end(), {
                                    {name + "token twice", request_for(route, "", "?token=a&token=a"), 400},
                                    {name + "orgId and org_id", request_for(route, "", "?orgId=a&org_id=b"), 400},
                                    {name + "bad percent-encoding", request_for(route, "", "?token=%zz"), 400},
                                });
    }
  }
  EXPECT_GT(json_routes, 0);
  EXPECT_GT(token_query_routes, 0);
  for (const auto& c : cases) {
    const auto res = raw_request(port_, c.request);
    EXPECT_EQ(res.status, c.status) << c.name;
  }
  expect_no_effect();
}

// Descriptors the whole test process holds.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST_F(ProductionRouterTest, HostileConnectionsLeaveTheNextGoodRequestAnsweredAndTheServerBounded) {
  const std::size_t baseline = open_descriptors();
  const std::string json_type = "Content-Type: application/json\r\n";
  std::vector<std::unique_ptr<RawConnection>> hostile;
  for (int i = 0; i < 300; ++i) hostile.push_back(std::make_unique<RawConnection>(port_));  // silent
  for (int i = 0; i < 200; ++i) {  // a 2 MiB body that stops early
    auto c = std::make_unique<RawConnection>(port_);
    c->send("POST /local-api/focus-instance HTTP/1.1\r\n" + testing::host_line(port_) + json_type +
            "Content-Length: " + std::to_string(kDefaultBodyLimit) + "\r\n\r\n[" + std::string(1024, ' '));
    hostile.push_back(std::move(c));
  }
  const std::string deep(kDefaultBodyLimit, '[');
  const std::string foreign = "Host: attacker.example:" + std::to_string(port_) + "\r\n";
  const std::string token = "x-orvit-desktop-token: " + rt_->ui_token + "\r\n";
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(raw_request(port_, http_request(port_, "POST", "/local-api/focus-instance", json_type, deep)).status,
              400);
    EXPECT_EQ(raw_request(port_, "POST /local-api/focus-instance HTTP/1.1\r\n" + foreign + json_type + token +
                                     "Content-Length: 2\r\n\r\n{}")
                  .status,
              403);
  }

  const auto good =
      raw_request(port_, http_request(port_, "POST", "/local-api/focus-instance", json_type + token, "{}"));
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, R"({"ok":true,"version":"1.4.10"})");
  // The server's side of the hostile connections: no more than the cap stay open, each holding at most one body.
  const std::size_t client_side = hostile.size();
  EXPECT_TRUE(testing_support::eventually([&] {
    return open_descriptors() <= baseline + client_side + ServerOptions{}.max_connections;
  })) << open_descriptors() - baseline - client_side
      << " server-side connections open";
}

}  // namespace
}  // namespace orvit::localui
