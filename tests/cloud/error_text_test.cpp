#include "cloud/error_text.hpp"

#include <gtest/gtest.h>

namespace orvit::api_client {
namespace {

TEST(CleanHttpErrorMessage, Table) {
  const std::string five_hundred(500, 'y');
  struct Case {
    std::uint16_t status;
    std::string body, out;
  };
  for (const Case& c : std::vector<Case>{
           {404, "", "Cloud server error (HTTP 404)"},
           {404, "   ", "Cloud server error (HTTP 404)"},
           {400, R"({"error":"bad\n  request  here"})", "bad request here"},
           {400, R"({"error":{"message":"nested msg"}})", "nested msg"},
           {400, R"({"message":"only message"})", "only message"},
           {400, R"({"error":"   ","message":"ignored"})", R"({"error":" ","message":"ignored"})"},
           {502, R"({"error":"<html>500</html>"})", "Cloud server error (HTTP 502)"},
           {502, "<html><title>404</title></html>", "Cloud server error (HTTP 502)"},
           {400, "{\"error\":\"" + five_hundred + "\"}", five_hundred},
           {400, five_hundred, std::string(180, 'y') + "..."},
           {409, "{\"error\":\"taken \xE2\x80\x94 retry\"}", "taken - retry"},
           {500, "{not json", "{not json"},
           {500, R"({"error":42,"message":"numeric error skipped"})", "numeric error skipped"},
       }) {
    EXPECT_EQ(clean_http_error_message(c.status, c.body), c.out) << c.body;
  }
}

}  // namespace
}  // namespace orvit::api_client
