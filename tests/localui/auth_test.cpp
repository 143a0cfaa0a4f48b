#include "localui/auth.hpp"

#include <gtest/gtest.h>

namespace orvit::localui {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(CheckUiAuth, HeaderOrQueryTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> query;
    bool expected;
  };
  const std::string token(kToken);
  const std::vector<Case> cases = {
      {"right header", {{"x-orvit-desktop-token", token}}, std::nullopt, true},
      {"header name in any case", {{"X-Orvit-Desktop-Token", token}}, std::nullopt, true},
      {"wrong header, right query", {{"x-orvit-desktop-token", "nope"}}, token, true},
      {"right query only", {}, token, true},
      {"nothing", {}, std::nullopt, false},
      {"empty header", {{"x-orvit-desktop-token", ""}}, std::nullopt, false},
      {"token prefix", {{"x-orvit-desktop-token", token.substr(0, 63)}}, std::nullopt, false},
      {"token in upper case", {{"x-orvit-desktop-token", "0123456789ABCDEF" + token.substr(16)}}, std::nullopt, false},
      {"only the first header counts",
       {{"x-orvit-desktop-token", "nope"}, {"x-orvit-desktop-token", token}},
       std::nullopt,
       false},
      {"header with a control byte", {{"x-orvit-desktop-token", token + "\x01"}}, std::nullopt, false},
      {"wrong query", {}, std::string("nope"), false},
  };
  for (const auto& c : cases) {
    HeaderList headers;
    for (const auto& [n, v] : c.headers) headers.add(n, v);
    EXPECT_EQ(check_ui_auth(kToken, headers, c.query), c.expected) << c.name;
  }
}

TEST(JsonErr, CleansTheMessageAndKeepsTheStatus) {
  const auto empty = json_err(400, "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, R"({"error":"Request failed"})");
  EXPECT_EQ(empty.content_type, "application/json");
  const auto dashed = json_err(502, "Cloud \xE2\x80\x94  down");
  EXPECT_EQ(dashed.status, 502);
  EXPECT_EQ(dashed.body, R"({"error":"Cloud - down"})");
}

}  // namespace
}  // namespace orvit::localui
