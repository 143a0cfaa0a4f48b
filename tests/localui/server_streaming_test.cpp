// Streamed answers and streamed request bodies on a real server: file ranges and whole files over the wire, a
// client that leaves stops the reading, headers that would split the answer, and an upload body that the handler
// reads as it arrives, refuses before it arrives, or loses to a departed client.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <fstream>
#include <thread>

#include "common/async_runtime.hpp"
#include "localui/auth.hpp"
#include "localui/http/server.hpp"
#include "localui/local_audio.hpp"
#include "raw_http.hpp"
#include "server_fixture.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit::localui {
namespace {

using testing::host_line;
using testing::http_request;
using testing::raw_request;
using testing::RawConnection;
using testing_support::eventually;
namespace fs = std::filesystem;

std::string pattern_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131) >> 3);
  return out;
}

// Bytes read by this process so far ("rchar" of /proc/self/io).
std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A source of `pieces` pieces, failing after them when `fail_at_end`; chunked (no length).
class CountingSource final : public BodySource {
 public:
  CountingSource(int pieces, bool fail_at_end) : left_(pieces), fail_(fail_at_end) {}
  boost::asio::awaitable<Result<std::optional<std::string>>> next() override {
    if (left_ == 0) {
      if (fail_) co_return fail(Error("the source broke", ErrorKind::kIo));
      co_return std::optional<std::string>();
    }
    --left_;
    co_return std::optional<std::string>("piece;");
  }

 private:
  int left_;
  bool fail_;
};

class ServerStreamingTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    runtime_ = *AsyncRuntime::create(2, 1);
    files_ = *AsyncRuntime::create(1, 2);
    auto router = std::make_shared<Router>();
    router->add("GET", "/file/{id}", {}, [this](LocalRequest req) -> boost::asio::awaitable<HttpResponse> {
      co_return co_await serve_local_audio_file(files_, dir_ / *req.id, visible_range_header(req.headers),
                                                download_name_);
    });
    router->add("GET", "/chunked/{id}", {}, [](LocalRequest req) -> boost::asio::awaitable<HttpResponse> {
      HttpResponse res;
      res.content_type = "text/plain";
      res.body_source = std::make_unique<CountingSource>(3, *req.id == "broken");
      co_return res;
    });
    // Counts the body it reads unless it refuses first; waits after the body while told to, counting the waits
    // that ended by cancellation.
    router->add("POST", "/upload", {.body = BodyKind::kMultipart, .body_limit = 1024 * 1024},
                [this](LocalRequest req) -> boost::asio::awaitable<HttpResponse> {
                  if (!check_ui_auth(kToken, req.headers, std::nullopt)) co_return forbidden();
                  auto bytes = co_await read_body_size(*req.body_reader);
                  if (!bytes) co_return json_err(400, bytes.error().message());
                  if (hold_after_body_) {
                    holding_.fetch_add(1);
                    struct Cancelled {
                      std::atomic<int>& count;
                      ~Cancelled() { count.fetch_add(1); }
                    } guard{held_and_dropped_};
                    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
                    co_await wait.async_wait(boost::asio::use_awaitable);
                  }
                  co_return HttpResponse::json_value(json{{"bytes", *bytes}});
                });
    auto port = start_local_ui_server(*runtime_, router);
    ASSERT_TRUE(port) << port.error().full_chain();
    port_ = *port;
  }
  // The server's runtime ends first, dropping every connection and the sources they hold; the sources share the
  // runtime whose blocking pool reads the files, which must never end on one of its own threads.
  void TearDown() override {
    runtime_.reset();
    files_.reset();
    TempDirTest::TearDown();
  }
  void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string upload_head(std::string_view extra) const {
    return "POST /upload HTTP/1.1\r\n" + host_line(port_) + "Content-Type: multipart/form-data; boundary=b\r\n" +
           std::string(extra);
  }

  static constexpr std::string_view kToken = "tok";
  std::shared_ptr<AsyncRuntime> runtime_;
  std::shared_ptr<AsyncRuntime> files_;
  std::uint16_t port_ = 0;
  std::optional<std::string> download_name_;
  std::atomic<bool> hold_after_body_{false};
  std::atomic<int> held_and_dropped_{0};
  std::atomic<int> holding_{0};  // handlers that read their body and now hold
};

TEST_F(ServerStreamingTest, RangesAndWholeFilesOverTheWire) {
  const std::string bytes = pattern_bytes(3 * 1024 * 1024 + 7);
  write_file("a.wav", bytes);
  RawConnection c(port_);  // one keep-alive connection for all three
  c.send(http_request(port_, "GET", "/file/a.wav", "Range: bytes=100-199\r\n"));
  auto ranged = c.read_response();
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.headers["content-range"], "bytes 100-199/" + std::to_string(bytes.size()));
  EXPECT_EQ(ranged.body, bytes.substr(100, 100));
  c.send(http_request(port_, "GET", "/file/a.wav"));
  auto whole = c.read_response();
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-type"], "audio/wav");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_TRUE(whole.body == bytes) << whole.body.size();
  c.send(http_request(port_, "GET", "/file/a.wav", "Range: bytes=-\xC3\xA9\r\n"));  // not ASCII: no range
  EXPECT_EQ(c.read_response().status, 200);
  c.send(http_request(port_, "GET", "/file/a.wav", "Range: bytes=99999999-\r\n"));
  auto unsatisfiable = c.read_response();
  EXPECT_EQ(unsatisfiable.status, 416);
  EXPECT_EQ(unsatisfiable.headers["content-range"], "bytes */" + std::to_string(bytes.size()));
}

TEST_F(ServerStreamingTest, ADownloadNameThatWouldSplitTheAnswerIs500) {
  write_file("a.wav", pattern_bytes(1000));
  download_name_ = "x.wav\r\nSet-Cookie: a=b";
  auto res = raw_request(port_, http_request(port_, "GET", "/file/a.wav"));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.headers.count("set-cookie"), 0u);
  download_name_ = "recording.wav";
  auto ok = raw_request(port_, http_request(port_, "GET", "/file/a.wav"));
  EXPECT_EQ(ok.headers["content-disposition"], "attachment; filename=\"recording.wav\"");
}

TEST_F(ServerStreamingTest, AClientThatLeavesStopsTheReading) {
  const std::size_t size = 256 * 1024 * 1024;
  {
    std::ofstream out(dir_ / "big.wav", std::ios::binary);
    const std::string block = pattern_bytes(1024 * 1024);
    for (std::size_t i = 0; i < size / block.size(); ++i) out << block;
  }
  const std::uint64_t before = bytes_read_by_process();
  {
    RawConnection c(port_);
    c.send(http_request(port_, "GET", "/file/big.wav", "Range: bytes=0-\r\n"));
    auto head = c.read_head();
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers["content-length"], std::to_string(size));
  }  // closed after the head
  // The server reads ahead only what the socket buffers hold, far less than the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(bytes_read_by_process() - before, std::uint64_t{64} * 1024 * 1024);
  auto next = raw_request(port_, http_request(port_, "GET", "/file/big.wav", "Range: bytes=0-3\r\n"));
  EXPECT_EQ(next.status, 206);
}

TEST_F(ServerStreamingTest, UnknownLengthIsChunkedAndAFailingSourceCutsTheAnswer) {
  RawConnection c(port_);
  c.send(http_request(port_, "GET", "/chunked/fine"));
  auto head = c.read_head();
  EXPECT_EQ(head.headers["transfer-encoding"], "chunked");
  std::string body;
  for (std::string piece = c.read_chunk(); !piece.empty(); piece = c.read_chunk()) body += piece;
  EXPECT_EQ(body, "piece;piece;piece;");

  RawConnection broken(port_);
  broken.send(http_request(port_, "GET", "/chunked/broken"));
  EXPECT_EQ(broken.read_head().status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(broken.read_chunk(), "piece;");
  EXPECT_THROW(broken.read_chunk(), std::runtime_error);  // no last chunk: the connection ends
}

TEST_F(ServerStreamingTest, AnUploadIsReadAsItArrivesWithinItsLimit) {
  const std::string body(700 * 1024, 'u');
  RawConnection c(port_);
  c.send(upload_head("x-orvit-desktop-token: tok\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(c.read_head().status, 100);
  c.send(body);
  auto res = c.read_response();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"bytes":716800})");

  // Chunked past the limit: the read fails where the body crosses it.
  RawConnection chunked(port_);
  chunked.send(upload_head("x-orvit-desktop-token: tok\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string piece(256 * 1024, 'c');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  for (int i = 0; i < 5; ++i) chunked.send(size + piece + "\r\n");
  auto over = chunked.read_response();
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, R"({"error":"Failed to buffer the request body: length limit exceeded"})");

  // A declared length past the limit never reaches the handler.
  auto declared = raw_request(port_, upload_head("x-orvit-desktop-token: tok\r\nContent-Length: 3000000\r\n\r\n"));
  EXPECT_EQ(declared.status, 413);
}

TEST_F(ServerStreamingTest, ARefusedUploadGetsNoContinueAndNoBodyIsRead) {
  RawConnection waiting(port_);
  waiting.send(upload_head("Expect: 100-continue\r\nContent-Length: 500000\r\n\r\n"));
  auto refused = waiting.read_response();
  EXPECT_EQ(refused.status, 403);  // not 100 first
  EXPECT_TRUE(waiting.peer_closed());

  // Without Expect, a small body is drained and the connection goes on.
  RawConnection small(port_);
  small.send(upload_head("Content-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(small.read_response().status, 403);
  small.send(http_request(port_, "GET", "/chunked/fine"));
  EXPECT_EQ(small.read_head().status, 200);
}

TEST_F(ServerStreamingTest, AClientThatLeavesAfterTheBodyCancelsTheHandler) {
  hold_after_body_ = true;
  {
    RawConnection c(port_);
    c.send(upload_head("x-orvit-desktop-token: tok\r\nContent-Length: 5\r\n\r\nhello"));
    ASSERT_TRUE(eventually([&] { return holding_.load() == 1; }));  // the body is read: the client leaves after it
  }
  EXPECT_TRUE(eventually([&] { return held_and_dropped_.load() == 1; }));
  // A client that stays and pipelines its next request is not taken for one that left.
  RawConnection stays(port_);
  stays.send(upload_head("x-orvit-desktop-token: tok\r\nContent-Length: 5\r\n\r\nhello") +
             http_request(port_, "GET", "/chunked/fine"));
  ASSERT_TRUE(eventually([&] { return holding_.load() == 2; }));
  EXPECT_EQ(held_and_dropped_.load(), 1);
}

}  // namespace
}  // namespace orvit::localui
