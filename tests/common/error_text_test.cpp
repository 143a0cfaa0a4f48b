#include "common/error_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvit {
namespace {

TEST(SanitizeErrorString, Table) {
  const std::string long181(181, 'x');
  const std::string long180(180, 'x');
  std::string e_acute_181;
  for (int i = 0; i < 181; ++i) e_acute_181 += "\xC3\xA9";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"", "Request failed"},
           {"  \t ", "Request failed"},
           {"\n\r\n", "Request failed"},
           {"<html><title>504 Gateway Time-out</title></html>", "Cloud server error (HTTP 504)"},
           {"<html><body>2024 error 502 Bad Gateway</body></html>", "Cloud server error (HTTP 502)"},
           {"<html>200 302</html>", "Cloud server error"},
           {"<!DOCTYPE html><p>oops</p>", "Cloud server error"},
           {"<word>", "Cloud server error"},
           {"<b>4040 503</b>", "Cloud server error (HTTP 503)"},
           {"  first line\n    second  line\t\tthird ", "first line second line third"},
           {long181, long180 + "..."},
           {long180, long180},
           {e_acute_181, e_acute_181.substr(0, 360) + "..."},
           {"a \xE2\x80\x94 b", "a - b"},
           {"bad \xFF byte", "bad \xFF byte"},
       }) {
    EXPECT_EQ(sanitize_error_string(c.in), c.out) << c.in;
  }
}

TEST(LooksLikeHtmlPayload, Table) {
  EXPECT_TRUE(looks_like_html_payload("  \n<div>"));
  EXPECT_TRUE(looks_like_html_payload("Error: <HTML> page"));
  EXPECT_TRUE(looks_like_html_payload("x <!DocType html>"));
  EXPECT_FALSE(looks_like_html_payload("plain 502"));
  EXPECT_FALSE(looks_like_html_payload("a <headline> b"));
}

}  // namespace
}  // namespace orvit
