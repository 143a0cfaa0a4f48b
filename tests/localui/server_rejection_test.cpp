#include "server_fixture.hpp"

namespace orvit::localui {
namespace {

using testing::http_request;
using testing::raw_request;
using testing::RawConnection;

TEST_F(LocalServerTest, FrameworkRefusesMalformedRequestsBeforeTheTokenCheck) {
  const std::string tok(kTestToken);
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool empty_body;
  };
  const std::string multipart = "Content-Type: multipart/form-data; boundary=xyz\r\n";
  const std::vector<Case> cases = {
      {"unknown path", http_request(port_, "GET", "/nope"), 404, true},
      {"only eight /local aliases", http_request(port_, "POST", "/local/config", kJsonType, "{}"), 404, true},
      {"wrong method", http_request(port_, "GET", "/local-api/config"), 405, true},
      {"bad JSON without token", http_request(port_, "POST", "/local-api/config", kJsonType, "{bad"), 400, false},
      {"empty JSON body", http_request(port_, "POST", "/local-api/config", kJsonType, ""), 400, false},
      {"JSON without content type", http_request(port_, "POST", "/local-api/config", "", "{}"), 415, false},
      {"JSON as text/plain", http_request(port_, "POST", "/local-api/config", "Content-Type: text/plain\r\n", "{}"),
       415, false},
      {"optional JSON of another type",
       http_request(port_, "POST", "/local-api/banner/hide", "Content-Type: text/plain\r\n"), 415, false},
      {"doubled token query", http_request(port_, "GET", "/app?token=" + tok + "&token=" + tok), 400, false},
      {"doubled alias query", http_request(port_, "GET", "/local-api/events?orgId=a&org_id=b&token=" + tok), 400,
       false},
      {"bad percent-encoding in query", http_request(port_, "GET", "/app?token=%zz"), 400, false},
      {"invalid UTF-8 in {id}", http_request(port_, "POST", "/local-api/spool/%FF/retry", token_header()), 400, false},
      {"percent-encoded slash in {id}", http_request(port_, "POST", "/local-api/spool/a%2Fb/retry", token_header()),
       400, false},
      {"dot segment as {id}", http_request(port_, "POST", "/local-api/spool/%2E%2E/retry", token_header()), 400, false},
      {"multipart without boundary",
       http_request(port_, "POST", "/local-api/upload-file", "Content-Type: multipart/form-data\r\n" + token_header(),
                    "x"),
       400, false},
      {"export payload of a wrong type",
       http_request(port_, "POST", "/local-api/transcripts/t/export", kJsonType, R"({"skipOrg":"yes"})"), 422, false},
      {"export payload as a short array",
       http_request(port_, "POST", "/local-api/transcripts/t/export", kJsonType, "[1,2]"), 422, false},
      {"export payload with key and alias",
       http_request(port_, "POST", "/local-api/transcripts/t/export", kJsonType, R"({"orgId":"a","org_id":"b"})"), 422,
       false},
      {"good JSON without token", http_request(port_, "POST", "/local-api/config", kJsonType, "{}"), 403, true},
      {"state with the token in the query only", http_request(port_, "GET", "/local-api/state?token=" + tok), 403,
       true},
      {"page with the token in the header only", http_request(port_, "GET", "/app", token_header()), 403, true},
      {"page with an empty token", http_request(port_, "GET", "/app?token="), 403, true},
  };
  for (const auto& c : cases) {
    const auto res = raw_request(port_, c.request);
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.empty_body) {
      EXPECT_EQ(res.body, "") << c.name;
    }
  }
  EXPECT_EQ(effects_.load(), 0);
}

TEST_F(LocalServerTest, AcceptedRequestsReachTheHandlerWithTheirExtracts) {
  const std::string tok(kTestToken);
  struct Case {
    const char* name;
    std::string request;
    std::string expected_body;
  };
  const std::string multipart = "Content-Type: multipart/form-data; boundary=xyz\r\n";
  const std::vector<Case> cases = {
      {"JSON with token", http_request(port_, "POST", "/local-api/config", kJsonType + token_header(), R"({"a":1})"),
       R"({"body":{"a":1},"ok":true})"},
      {"+json media type",
       http_request(port_, "POST", "/local-api/config",
                    "Content-Type: application/vnd.x+json; charset=utf-8\r\n" + token_header(), "[]"),
       R"({"body":[],"ok":true})"},
      {"optional JSON absent", http_request(port_, "POST", "/local-api/banner/hide", token_header()), R"({"ok":true})"},
      {"percent-encoded {id}", http_request(port_, "POST", "/local-api/spool/a%20b.c/retry", token_header()),
       R"({"id":"a b.c","ok":true})"},
      {"export payload as array",
       http_request(port_, "POST", "/local-api/transcripts/t/export", kJsonType + token_header(),
                    R"(["pdf",null,null,true])"),
       R"({"body":["pdf",null,null,true],"format":"pdf","id":"t","ok":true})"},
      {"bytes body of any type",
       http_request(port_, "POST", "/local-api/spool/discard-all", "Content-Type: text/plain\r\n" + token_header(),
                    "xyz"),
       R"({"bytes":3,"ok":true})"},
  };
  for (const auto& c : cases) {
    const auto res = raw_request(port_, c.request);
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(res.body, c.expected_body) << c.name;
  }
  EXPECT_EQ(effects_.load(), static_cast<int>(cases.size()));
  const auto page = raw_request(port_, http_request(port_, "GET", "/app?unknown=1&token=" + tok + "&unknown=2"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
}

TEST_F(LocalServerTest, BodyLimitsComeFromTheRouteAndTheDeclaredLength) {
  // A declared 3 MiB body is refused from its Content-Length before a byte of it is sent.
  {
    RawConnection c(port_);
    c.send("POST /local-api/config HTTP/1.1\r\n" + testing::host_line(port_) + std::string(kJsonType) +
           "Content-Length: 3145728\r\n\r\n");
    EXPECT_EQ(c.read_response().status, 413);
    EXPECT_TRUE(c.peer_closed());
  }
  // A chunked body that grows past the limit is cut off while it is read.
  {
    RawConnection c(port_);
    c.send("POST /local-api/config HTTP/1.1\r\n" + testing::host_line(port_) + std::string(kJsonType) +
           "Transfer-Encoding: chunked\r\n\r\n");
    const std::string chunk(1024 * 1024, ' ');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (int i = 0; i < 3; ++i) c.send(size + chunk + "\r\n");
    c.send("0\r\n\r\n");
    EXPECT_EQ(c.read_response().status, 413);
  }
  // The upload route takes 3 MiB.
  const std::string big(3 * 1024 * 1024, 'x');
  const auto res =
      raw_request(port_, http_request(port_, "POST", "/local-api/upload-file",
                                      "Content-Type: multipart/form-data; boundary=b\r\n" + token_header(), big));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"bytes":3145728,"ok":true})");
}

TEST_F(LocalServerTest, AMalformedChunkedBodyGets400AndTheConnectionCloses) {
  const char* bodies[] = {
      "zz\r\n{}\r\n0\r\n\r\n",  // chunk size that is no number
      "2\r\n{}XX0\r\n\r\n",     // chunk without its line end
  };
  for (const char* body : bodies) {
    RawConnection c(port_);
    c.send("POST /local-api/config HTTP/1.1\r\n" + testing::host_line(port_) + kJsonType + token_header() +
           "Transfer-Encoding: chunked\r\n\r\n" + body);
    EXPECT_EQ(c.read_response().status, 400) << body;
    EXPECT_TRUE(c.peer_closed()) << body;
  }
  EXPECT_EQ(effects_.load(), 0);
}

TEST_F(LocalServerTest, TellsAWaitingClientToSendItsBody) {
  RawConnection c(port_);
  c.send("POST /local-api/config HTTP/1.1\r\n" + testing::host_line(port_) +
         "Expect: 100-continue\r\nContent-Length: 2\r\n" + std::string(kJsonType) + token_header() + "\r\n");
  EXPECT_EQ(c.read_head().status, 100);
  c.send("{}");
  const auto res = c.read_response();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"body":{},"ok":true})");

  RawConnection refused(port_);
  refused.send("POST /local-api/config HTTP/1.1\r\n" + testing::host_line(port_) +
               "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(refused.read_response().status, 415);
  EXPECT_TRUE(refused.peer_closed());
}

TEST_F(LocalServerTest, KeepsTheConnectionAcrossRequestsAndRejections) {
  RawConnection c(port_);
  c.send(http_request(port_, "GET", "/nope"));
  EXPECT_EQ(c.read_response().status, 404);
  c.send(http_request(port_, "POST", "/local-api/config", "", "{}"));
  EXPECT_EQ(c.read_response().status, 415);
  c.send(http_request(port_, "POST", "/local-api/config", kJsonType + token_header(), "{}"));
  const auto res = c.read_response();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"body":{},"ok":true})");
}

TEST_F(LocalServerTest, ClientThatStopsSendingGetsItsAnswersAndNothingMore) {
  RawConnection c(port_);
  c.send(http_request(port_, "GET", "/nope") +
         http_request(port_, "POST", "/local-api/config", kJsonType + token_header(), "{}"));
  c.finish_sending();
  EXPECT_EQ(c.read_response().status, 404);
  EXPECT_EQ(c.read_response().status, 200);
  // A clean end of the request stream is no malformed request: no stray answer follows.
  EXPECT_TRUE(c.peer_closed());
}

}  // namespace
}  // namespace orvit::localui
