#include "localui/http/router.hpp"

#include <gtest/gtest.h>

#include "localui/http/sse_format.hpp"

namespace orvit::localui {
namespace {

Handler nothing() {
  return [](LocalRequest) -> boost::asio::awaitable<HttpResponse> { co_return HttpResponse::empty(200); };
}

TEST(Router, MatchesExactPathsAndLetsStaticSegmentsWin) {
  Router r;
  r.add("POST", "/local-api/spool/discard-all", {}, nothing());
  r.add("POST", "/local-api/spool/{id}/retry", {}, nothing());
  r.add("DELETE", "/local-api/spool/{id}", {}, nothing());
  r.add("GET", "/local-api/transcripts/{id}", {}, nothing());
  r.add("PATCH", "/local-api/transcripts/{id}", {}, nothing());
  using O = Router::Match::Outcome;
  struct Case {
    const char* method;
    const char* path;
    O outcome;
    const char* raw_id;
  };
  const Case cases[] = {
      {"POST", "/local-api/spool/discard-all", O::kFound, ""},
      {"DELETE", "/local-api/spool/discard-all", O::kMethodNotAllowed, ""},  // the static path wins, no fallback
      {"DELETE", "/local-api/spool/mtg_1", O::kFound, "mtg_1"},
      {"POST", "/local-api/spool/a%2Fb/retry", O::kFound, "a%2Fb"},
      {"POST", "/local-api/spool//retry", O::kNotFound, ""},
      {"POST", "/local-api/spool/x/retry/", O::kNotFound, ""},
      {"POST", "/Local-api/spool/x/retry", O::kNotFound, ""},
      {"PATCH", "/local-api/transcripts/t1", O::kFound, "t1"},
      {"DELETE", "/local-api/transcripts/t1", O::kMethodNotAllowed, ""},
      {"GET", "", O::kNotFound, ""},
      {"GET", "http://x/local-api/transcripts/t1", O::kNotFound, ""},
  };
  for (const auto& c : cases) {
    const auto m = r.match(c.method, c.path);
    EXPECT_EQ(m.outcome, c.outcome) << c.method << " " << c.path;
    if (c.outcome == O::kFound) {
      EXPECT_EQ(m.raw_id, c.raw_id) << c.path;
    }
  }
  EXPECT_EQ(r.match("DELETE", "/local-api/transcripts/t1").allowed, (std::vector<std::string>{"GET", "PATCH"}));
}

TEST(SseFormat, OneDataLinePerLineOfData) {
  struct Case {
    std::string data, expected;
  };
  const Case cases[] = {
      {R"({"a":1})", "event: state\ndata: {\"a\":1}\n\n"}, {"", "event: state\ndata: \n\n"},
      {"a\nb", "event: state\ndata: a\ndata: b\n\n"},      {"a\r\nb\rc", "event: state\ndata: a\ndata: b\ndata: c\n\n"},
      {"a\n", "event: state\ndata: a\ndata: \n\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_sse_event(out, "state", c.data);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace orvit::localui
