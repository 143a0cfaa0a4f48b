// GET "/app", "/banner" and "/pill" on a real server: the "token" query key alone opens them.

#include "localui/page_routes.hpp"

#include <gtest/gtest.h>

#include "common/async_runtime.hpp"
#include "localui/http/server.hpp"
#include "raw_http.hpp"

namespace orvit::localui {
namespace {

using testing::http_request;
using testing::raw_request;

constexpr std::string_view kPageToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class PageRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = *AsyncRuntime::create(2, 1);
    auto router = std::make_shared<Router>();
    add_page_routes(*router, std::string(kPageToken));
    auto port = start_local_ui_server(*runtime_, router, {});
    ASSERT_TRUE(port) << port.error().full_chain();
    port_ = *port;
  }
  testing::RawResponse get(const std::string& target, const std::string& headers = "") {
    return raw_request(port_, http_request(port_, "GET", target, headers));
  }

  std::shared_ptr<AsyncRuntime> runtime_;
  std::uint16_t port_ = 0;
};

TEST_F(PageRoutes, RefuseEveryRequestWithoutTheRightQueryToken) {
  const std::string tok(kPageToken);
  const std::string header_only = "x-orvit-desktop-token: " + tok + "\r\n";
  struct Case {
    const char* what;
    std::string target;
    std::string headers;
  };
  const Case cases[] = {
      {"no query", "/app", ""},
      {"no token key", "/app?format=html", ""},
      {"empty token", "/app?token=", ""},
      {"token in the header only", "/app", header_only},
      {"wrong query token beside a right header", "/banner?token=" + tok.substr(1) + "0", header_only},
      {"prefix of the token", "/pill?token=" + tok.substr(0, 63), ""},
      {"token with a character more", "/pill?token=" + tok + "0", ""},
      {"upper-case token", "/app?token=00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto res = get(c.target, c.headers);
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, "");
  }
}

TEST_F(PageRoutes, ServeEachPageRenderedWithTheToken) {
  const std::string tok(kPageToken);
  struct Case {
    std::string target;
    std::string marker;
  };
  const Case cases[] = {
      {"/app?token=" + tok, "<title>Orvit Desktop</title>"},
      {"/banner?token=" + tok, "const TOKEN = \"" + tok + "\";"},
      // Keys the page does not use are ignored.
      {"/pill?format=x&q=y&starred=1&whatever=z&token=" + tok, "const TOKEN = \"" + tok + "\";"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto res = get(c.target);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(res.headers.count("cache-control"), 0u);
    EXPECT_EQ(res.headers.count("etag"), 0u);
    EXPECT_NE(res.body.find(c.marker), std::string::npos);
    EXPECT_EQ(res.body.find("__ORVIT_UI_TOKEN__"), std::string::npos);
  }
  EXPECT_NE(get("/app?token=" + tok).body.find("Orvit Desktop v1.4.10"), std::string::npos);
}

TEST_F(PageRoutes, AnswerOnlyGet) {
  const std::string tok(kPageToken);
  EXPECT_EQ(raw_request(port_, http_request(port_, "POST", "/app?token=" + tok)).status, 405);
}

}  // namespace
}  // namespace orvit::localui
