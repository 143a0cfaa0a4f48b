// The program's own route table on a real server and runtime: every route refuses a request without the token
// before reading its body, malformed requests are refused by what each route declares, and hostile connections
// leave room for the next good request.

#include <filesystem>
#include <set>

#include "localui/http/server.hpp"
#include "localui/instance_proof.hpp"
#include "localui/local_ui_router.hpp"
#include "raw_http.hpp"
#include "runtime_server.hpp"
#include "tests/support/fake_cloud/fake_cloud_server.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit::localui {
namespace {

using testing::http_request;
using testing::raw_request;
using testing::RawConnection;

constexpr std::string_view kNonceRoute = "/auth/callback";  // a one-time nonce is its access check, not the token
// The one route without any access check: its answer gives nothing away.
constexpr std::string_view kUnguardedRoute = kInstanceProofPath;

class ProductionRouterTest : public testing_support::DesktopRuntimeTest {
 protected:
  // The program's table on a server the test can end (the program never does), and with it the handlers' copies of
  // the desktop runtime.
  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    router_ = build_local_ui_router(*rt_);
    auto port = server_.start(*async_, router_);
    ASSERT_TRUE(port) << port.error().full_chain();
    port_ = *port;
    config_before_ = config();
  }
  void TearDown() override {
    server_.end();
    router_.reset();
    DesktopRuntimeTest::TearDown();
  }

  static std::string path_of(const Route& route, const std::string& id = "mtg_0123456789ab") {
    std::string path = route.pattern;
    if (const auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, id);
    return path;
  }

  // A well-formed request for `route` apart from its access: the body its kind expects, `extra` header lines and
  // `query` after the path (and `id` in it, where the route has one).
  std::string request_for(const Route& route, const std::string& extra, const std::string& query = "",
                          const std::string& id = "mtg_0123456789ab") const {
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
    return http_request(port_, route.method, path_of(route, id) + query, headers, body);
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

  RuntimeServer server_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Router> router_;
  DesktopConfig config_before_;
};

TEST_F(ProductionRouterTest, EveryRouteRefusesARequestWithoutTheRightToken) {
  ASSERT_GT(router_->size(), 0u);
  for (const auto& route : router_->routes()) {
    if (route.pattern == kNonceRoute || route.pattern == kUnguardedRoute) continue;
    const std::string name = route.method + " " + route.pattern;
    EXPECT_TRUE(route.access) << name;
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

// A body that never comes: the refusal goes out at once (not after the body time, half a minute and more) and the
// connection closes, for every route with an access check; the callback's nonce is its access check.
TEST_F(ProductionRouterTest, EveryRouteRefusesARequestWithoutAccessBeforeItsBody) {
  constexpr std::chrono::seconds kPrompt{5};
  for (const auto& route : router_->routes()) {
    if (route.pattern == kUnguardedRoute) continue;
    const std::string name = route.method + " " + route.pattern;
    std::string type;
    if (route.spec.body == BodyKind::kJson) type = "Content-Type: application/json\r\n";
    if (route.spec.body == BodyKind::kMultipart) type = "Content-Type: multipart/form-data; boundary=b\r\n";
    const std::string query = route.pattern == kNonceRoute ? "?nonce=dn_unknown&token=t" : "";
    RawConnection c(port_);
    c.set_read_timeout(kPrompt);
    ASSERT_TRUE(c.send(route.method + " " + path_of(route) + query + " HTTP/1.1\r\n" + testing::host_line(port_) +
                       type + "Content-Length: 1048576\r\n\r\n"));
    try {
      const auto res = c.read_response();
      EXPECT_EQ(res.status, route.pattern == kNonceRoute ? 200 : 403) << name;
      EXPECT_TRUE(c.peer_closed()) << name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": no answer in time";
    }
  }
  expect_no_effect();
}

TEST_F(ProductionRouterTest, MalformedRequestsAreRefusedByWhatEachRouteDeclares) {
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
  const std::string token = "x-orvit-desktop-token: " + rt_->ui_token + "\r\n";
  const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  int json_routes = 0;
  int token_query_routes = 0;
  for (const auto& route : router_->routes()) {
    const std::string name = route.method + " " + route.pattern + ": ";
    const std::string path = path_of(route);
    cases.push_back({name + "a method it lacks", http_request(port_, "PUT", path), 405});
    if (route.spec.body == BodyKind::kJson) {
      ++json_routes;
      // The body's refusals come after the access check: without the token they are all a 403, but on the route
      // that needs none.
      const bool guarded = route.pattern != kUnguardedRoute;
      const std::string typed = json_type + token;
      cases.insert(
          cases.end(),
          {
              {name + "bad JSON", http_request(port_, route.method, path, typed, "{bad"), 400},
              {name + "bad JSON without the token", http_request(port_, route.method, path, json_type, "{bad"),
               guarded ? 403 : 400},
              {name + "empty body", http_request(port_, route.method, path, typed), 400},
              {name + "no Content-Type", http_request(port_, route.method, path, token, "{}"), 415},
              {name + "no Content-Type without the token", http_request(port_, route.method, path, "", "{}"),
               guarded ? 403 : 415},
              {name + "text/plain",
               http_request(port_, route.method, path, token + "Content-Type: text/plain\r\n", "{}"), 415},
              {name + "nested one past the cap", http_request(port_, route.method, path, typed, too_deep), 400},
              {name + "body one byte past the limit", head_only(route, typed, kDefaultBodyLimit + 1), 413},
              {name + "body one byte past the limit without the token",
               head_only(route, json_type, kDefaultBodyLimit + 1), guarded ? 403 : 413},
              {name + "too large and of the wrong type",
               head_only(route, token + "Content-Type: text/plain\r\n", 3 * kDefaultBodyLimit), 415},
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

// A second launch asks the recorded port for this proof before it hands over the UI token: the program answers it
// without a token, with the HMAC of the challenge under its instance token, and names neither token.
TEST_F(ProductionRouterTest, TheInstanceProofNeedsNoTokenAndGivesNoTokenAway) {
  const std::string json_type = "Content-Type: application/json\r\n";
  ASSERT_FALSE(rt_->instance_token.empty());
  EXPECT_NE(rt_->instance_token, rt_->ui_token);
  std::set<std::string> proofs;
  for (const std::string& challenge : {std::string(64, 'a'), std::string(63, 'a') + "b"}) {
    const auto res = raw_request(port_, http_request(port_, "POST", std::string(kInstanceProofPath), json_type,
                                                     dump_compact(json{{"challenge", challenge}})));
    ASSERT_EQ(res.status, 200) << res.body;
    const auto answer = parse_json_strict(res.body);
    ASSERT_TRUE(answer) << res.body;
    const auto proof = string_member(*answer, "proof");
    ASSERT_TRUE(proof) << res.body;
    EXPECT_TRUE(instance_proof_matches(rt_->instance_token, challenge, *proof));
    EXPECT_EQ(res.body.find(rt_->instance_token), std::string::npos);
    EXPECT_EQ(res.body.find(rt_->ui_token), std::string::npos);
    proofs.insert(*proof);
  }
  EXPECT_EQ(proofs.size(), 2u);
  for (const std::string& body :
       std::vector<std::string>{R"({})", R"({"challenge":7})", R"({"challenge":"abc"})", R"([])",
                                dump_compact(json{{"challenge", std::string(64, 'A')}}),
                                dump_compact(json{{"challenge", std::string(65, 'a')}})}) {
    const auto res = raw_request(port_, http_request(port_, "POST", std::string(kInstanceProofPath), json_type, body));
    EXPECT_EQ(res.status, 400) << body;
  }
  expect_no_effect();
}

// An id that would name another path (a dot segment, a separator, a control character), raw or percent-encoded, is
// refused on every {id} route before anything reaches the cloud service.
TEST_F(ProductionRouterTest, IdsThatWouldNameAnotherPathAreRefusedBeforeAnyCall) {
  auto cloud = fake_cloud::FakeCloudServer::start();
  rt_->config->with([&](DesktopConfig& c) {
    c.server_url = cloud->url();
    c.session_token = fake_cloud::FakeCloudServer::kTestToken;
  });
  const std::string token = "x-orvit-desktop-token: " + rt_->ui_token + "\r\n";
  int id_routes = 0;
  for (const auto& route : router_->routes()) {
    if (route.pattern.find("{id}") == std::string::npos) continue;
    ++id_routes;
    for (const std::string id : {".", "..", "%2E", "%2e%2E", "a%2Fb", "a%5Cb", "a%00b", "a%0Ab", "%7F"}) {
      const std::string query = route.spec.query == QueryKind::kToken ? "?format=md" : "";
      const auto res = raw_request(port_, request_for(route, token, query, id));
      EXPECT_EQ(res.status, 400) << route.method << " " << route.pattern << " with " << id;
    }
  }
  EXPECT_GT(id_routes, 0);
  EXPECT_TRUE(cloud->requests().empty());
}

// The browser's rules: a foreign Origin is refused before any route runs, every answer sends no referrer and (unless
// it sets its own) is not stored, and the pages carry their content policy.
TEST_F(ProductionRouterTest, BrowserRulesOnEveryAnswer) {
  const std::string token = "x-orvit-desktop-token: " + rt_->ui_token + "\r\n";
  const std::string port = std::to_string(port_);
  for (const auto& route : router_->routes()) {
    const std::string name = route.method + " " + route.pattern;
    for (const std::string& origin :
         std::vector<std::string>{"http://attacker.example", "http://127.0.0.1:" + std::to_string(port_ + 1),
                                  "https://127.0.0.1:" + port, "null"}) {
      const auto res =
          raw_request(port_, request_for(route, token + "Origin: " + origin + "\r\n", "?token=" + rt_->ui_token));
      EXPECT_EQ(res.status, 403) << name << " from " << origin;
    }
    auto refused = raw_request(port_, request_for(route, ""));
    EXPECT_EQ(refused.headers["referrer-policy"], "no-referrer") << name;
    EXPECT_EQ(refused.headers["cache-control"], "no-store") << name;
  }
  expect_no_effect();

  const std::string policy =
      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
      "media-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  for (const std::string page : {"/app", "/banner", "/pill"}) {
    for (const std::string& origin : std::vector<std::string>{"", "Origin: http://127.0.0.1:" + port + "\r\n",
                                                              "Origin: http://localhost:" + port + "\r\n"}) {
      auto res = raw_request(port_, http_request(port_, "GET", page + "?token=" + rt_->ui_token, origin));
      EXPECT_EQ(res.status, 200) << page << " " << origin;
      EXPECT_EQ(res.headers["content-security-policy"], policy) << page;
      EXPECT_EQ(res.headers["referrer-policy"], "no-referrer") << page;
      EXPECT_EQ(res.headers["cache-control"], "no-store") << page;
    }
  }
  auto state = raw_request(port_, http_request(port_, "GET", "/local-api/state", token));
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.headers["cache-control"], "no-store");
  EXPECT_EQ(state.headers["referrer-policy"], "no-referrer");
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
    EXPECT_EQ(
        raw_request(port_, http_request(port_, "POST", "/local-api/focus-instance", json_type + token, deep)).status,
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

// A save into the downloads folder goes on only while the page waits for it: once its connection goes, the cloud
// transfer stops and the partial file is removed.
TEST_F(ProductionRouterTest, AnExportSaveEndsWithThePagesConnection) {
  auto cloud = fake_cloud::FakeCloudServer::start();
  const auto downloads = dir_ / "Downloads";
  testing_support::ScopedEnv env("ORVIT_DESKTOP_DOWNLOADS_DIR", downloads.string());
  rt_->config->with([&](DesktopConfig& c) {
    c.server_url = cloud->url();
    c.session_token = fake_cloud::FakeCloudServer::kTestToken;
  });
  fake_cloud::FakeReply endless = fake_cloud::FakeReply::text(200, std::string(10'000'000, 'x'));
  endless.stall_after_bytes = 300'000;
  cloud->override_next("GET", "/api/transcripts/t_1/export", endless);
  const auto files_in_downloads = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(downloads, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  };
  {
    RawConnection page(port_);
    page.send(http_request(port_, "POST", "/local-api/transcripts/t_1/export",
                           "x-orvit-desktop-token: " + rt_->ui_token + "\r\nContent-Type: application/json\r\n", "{}"));
    ASSERT_TRUE(testing_support::eventually([&] { return files_in_downloads() == 1; }))
        << "the save never started writing";
  }
  EXPECT_TRUE(testing_support::eventually([&] { return files_in_downloads() == 0; }, std::chrono::seconds(30)))
      << "the save went on after the page left";
}

}  // namespace
}  // namespace orvit::localui
