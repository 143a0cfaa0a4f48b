// The server against clients that are not the pages: foreign Host names, silent and slow connections, more
// connections than it keeps, answers whose headers would split, and a process out of descriptors.

#include <spdlog/sinks/base_sink.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "server_fixture.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit::localui {
namespace {

using testing::host_line;
using testing::http_request;
using testing::raw_request;
using testing::RawConnection;
using testing_support::eventually;

TEST_F(LocalServerTest, OnlyTheServersOwnHostNamesAreServed) {
  const std::string port = std::to_string(port_);
  const std::string other_port = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  struct Case {
    const char* name;
    std::string host_lines;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1 with the port", "Host: 127.0.0.1:" + port + "\r\n", 200},
      {"localhost with the port", "Host: localhost:" + port + "\r\n", 200},
      {"localhost in capitals", "Host: LocalHost:" + port + "\r\n", 200},
      {"a rebinding page's own name", "Host: attacker.example:" + port + "\r\n", 403},
      {"no port", "Host: 127.0.0.1\r\n", 403},
      {"another port", "Host: 127.0.0.1:" + other_port + "\r\n", 403},
      {"the port with a leading zero", "Host: 127.0.0.1:0" + port + "\r\n", 403},
      {"a name that ends like ours", "Host: x127.0.0.1:" + port + "\r\n", 403},
      {"a name that starts like ours", "Host: localhost.attacker.example:" + port + "\r\n", 403},
      {"the IPv6 loopback", "Host: [::1]:" + port + "\r\n", 403},
      {"an empty Host", "Host: \r\n", 403},
      {"no Host", "", 403},
      {"ours twice", "Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n", 403},
      {"ours and another", "Host: 127.0.0.1:" + port + "\r\nHost: attacker.example\r\n", 403},
  };
  int served = 0;
  for (const auto& c : cases) {
    const auto res = raw_request(port_, "GET /local-api/state HTTP/1.1\r\n" + c.host_lines + token_header() + "\r\n");
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(res.body, "") << c.name;
    }
    served += c.status == 200;
  }
  EXPECT_EQ(effects_.load(), served);
}

TEST_F(LocalServerTest, AForeignHostIsRefusedBeforeTheRouteOrTheBodyIsLookedAt) {
  const std::string foreign = "Host: attacker.example:" + std::to_string(port_) + "\r\n";
  EXPECT_EQ(raw_request(port_, "GET /nope HTTP/1.1\r\n" + foreign + "\r\n").status, 403);
  EXPECT_EQ(
      raw_request(port_, "POST /local-api/config HTTP/1.1\r\n" + foreign + kJsonType + "Content-Length: 4\r\n\r\n{bad")
          .status,
      403);
  // A body that is announced but never sent is not waited for.
  RawConnection c(port_);
  c.send("POST /local-api/config HTTP/1.1\r\n" + foreign + kJsonType + token_header() + "Content-Length: 100\r\n\r\n");
  EXPECT_EQ(c.read_response().status, 403);
  EXPECT_TRUE(c.peer_closed());
  EXPECT_EQ(effects_.load(), 0);
}

TEST_F(LocalServerTest, AnAnswerHeaderWithAControlCharacterBecomesAnEmpty500) {
  struct Case {
    const char* name;
    json body;
    int status;
  };
  const Case cases[] = {
      {"plain value", {{"name", "X-File"}, {"value", "report.pdf"}}, 200},
      {"tab inside", {{"name", "X-File"}, {"value", "a\tb"}}, 200},
      {"UTF-8 text", {{"name", "X-File"}, {"value", "caf\xC3\xA9.pdf"}}, 200},
      {"CR LF and a header of its own", {{"name", "X-File"}, {"value", "a\r\nSet-Cookie: x=1"}}, 500},
      {"bare LF", {{"name", "X-File"}, {"value", "a\nb"}}, 500},
      {"NUL", {{"name", "X-File"}, {"value", std::string("a\0b", 3)}}, 500},
      {"DEL", {{"name", "X-File"}, {"value", "a\x7f"}}, 500},
      {"name with a space", {{"name", "X File"}, {"value", "v"}}, 500},
      {"name with a colon", {{"name", "X-File:"}, {"value", "v"}}, 500},
      {"Content-Type with LF", {{"name", "X-File"}, {"value", "v"}, {"contentType", "text/plain\nX: y"}}, 500},
  };
  for (const auto& c : cases) {
    const auto res = raw_request(port_, http_request(port_, "POST", "/test/answer-header", kJsonType, c.body.dump()));
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.status == 500) {
      EXPECT_EQ(res.body, "") << c.name;
      EXPECT_EQ(res.headers.count("set-cookie"), 0u) << c.name;
      EXPECT_EQ(res.headers.count("x-file"), 0u) << c.name;
    } else {
      EXPECT_EQ(res.body, "answer") << c.name;
      EXPECT_EQ(res.headers.at("x-file"), c.body["value"].get<std::string>()) << c.name;
    }
  }
}

class ReadTimeoutTest : public LocalServerTest {
 protected:
  static constexpr std::chrono::milliseconds kReadTimeout{300};
  // Bodies get far more time per MiB than the default, so that a small body's time dwarfs what a loaded machine
  // takes to move it, and the tests prove the deadline rather than the machine's speed.
  static constexpr std::chrono::milliseconds kBodyTimePerMib{64000};
  void SetUp() override {
    start({.sse_keepalive = kReadTimeout / 3, .read_timeout = kReadTimeout, .body_time_per_mib = kBodyTimePerMib});
  }
};

TEST_F(ReadTimeoutTest, SilentAndSlowClientsAreDropped) {
  RawConnection silent(port_);
  RawConnection after_an_answer(port_);
  after_an_answer.send(http_request(port_, "GET", "/local-api/state", token_header()));
  EXPECT_EQ(after_an_answer.read_response().status, 200);
  RawConnection head_cut_short(port_);
  head_cut_short.send("GET /local-api/state HTTP/1.1\r\nHo");
  RawConnection body_one_byte_short(port_);
  body_one_byte_short.send("POST /local-api/config HTTP/1.1\r\n" + host_line(port_) + kJsonType + token_header() +
                           "Content-Length: 10\r\n\r\n[1,2,3,4]");
  for (auto* c : {&silent, &after_an_answer, &head_cut_short, &body_one_byte_short}) {
    EXPECT_TRUE(c->peer_closed());
  }
  EXPECT_EQ(effects_.load(), 1);
}

// Sends one byte every 20 ms until the server drops the connection or `most_bytes` went out; true when dropped.
bool dropped_while_trickling(RawConnection& c, int most_bytes) {
  for (int i = 0; i < most_bytes; ++i) {
    if (!c.send("a")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return c.peer_closed();
}

TEST_F(ReadTimeoutTest, AClientTricklingItsHeadIsDroppedAllTheSame) {
  RawConnection trickle(port_);
  trickle.send("GET /local-api/state HTTP/1.1\r\n" + host_line(port_) + "X-Filler: ");
  // One byte every 20 ms never lets the head stall for a whole time-out; the bound is far past the time-out.
  EXPECT_TRUE(dropped_while_trickling(trickle, 500));
}

TEST_F(ReadTimeoutTest, ABodyTrickledPastTheTimeForItsSizeIsDropped) {
  // 500 bytes have the read time-out and a few ms; sent a byte every 20 ms they need ten seconds, so a deadline
  // that each read restarts would see them through.
  struct Case {
    const char* name;
    std::string head;
  };
  const Case cases[] = {
      {"read whole", "POST /local-api/config HTTP/1.1\r\n" + host_line(port_) + kJsonType},
      {"read as it arrives", "POST /local-api/upload-file HTTP/1.1\r\n" + host_line(port_) +
                                 "Content-Type: multipart/form-data; boundary=b\r\n"},
  };
  for (const Case& c : cases) {
    RawConnection trickle(port_);
    trickle.send(c.head + token_header() + "Content-Length: 500\r\n\r\n");
    EXPECT_TRUE(dropped_while_trickling(trickle, 500)) << c.name;
  }
}

TEST_F(ReadTimeoutTest, ABodyHasTimeForItsSizeAndAnOpenEventStreamHasNoTimeOut) {
  // 128 KiB have the read time-out and 8 s: four pieces spread over one and a half read time-outs are a slow
  // upload, not a stalled one, and a loaded machine moves them in a fraction of the time their size buys.
  constexpr std::size_t kPieceBytes = 128 * 1024 / 4;
  static_assert(kBodyTimePerMib * 4 * kPieceBytes / (1024 * 1024) > 10 * kReadTimeout);
  RawConnection upload(port_);
  const std::string piece(kPieceBytes, 'x');
  ASSERT_TRUE(upload.send("POST /local-api/upload-file HTTP/1.1\r\n" + host_line(port_) +
                          "Content-Type: multipart/form-data; boundary=b\r\n" + token_header() +
                          "Content-Length: " + std::to_string(4 * piece.size()) + "\r\n\r\n" + piece));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(kReadTimeout / 2);
    ASSERT_TRUE(upload.send(piece)) << "dropped before piece " << i + 2;
  }
  const auto res = upload.read_response();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"bytes":131072,"ok":true})");

  auto stream = open_stream();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(stream->read_chunk(), ":\n\n");  // several read time-outs long
  bus_->send("state", "{}");
  std::string chunk = stream->read_chunk();
  for (int i = 0; i < 100 && chunk == ":\n\n"; ++i) chunk = stream->read_chunk();
  EXPECT_EQ(chunk, "event: state\ndata: {}\n\n");
}

class ConnectionCapTest : public LocalServerTest {
 protected:
  static constexpr std::size_t kCap = 4;
  void SetUp() override { start({.max_connections = kCap}); }

  std::string good_request() const { return http_request(port_, "GET", "/local-api/state", token_header()); }
  // A request whose head was read and whose body the server now waits for.
  std::unique_ptr<RawConnection> reading_request() const {
    auto c = std::make_unique<RawConnection>(port_);
    c->send("POST /local-api/config HTTP/1.1\r\n" + host_line(port_) + kJsonType + token_header() +
            "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(c->read_head().status, 100);
    return c;
  }
};

TEST_F(ConnectionCapTest, PastTheCapTheLongestIdleConnectionGoesFirst) {
  auto reading = reading_request();  // the oldest, but not idle
  RawConnection idle_first(port_);
  RawConnection idle_second(port_);
  auto stream = open_stream();  // the fourth: at the cap, nothing goes yet
  RawConnection newcomer(port_);
  EXPECT_TRUE(idle_first.peer_closed());
  idle_second.send(good_request());
  EXPECT_EQ(idle_second.read_response().status, 200);
  reading->send("{}");
  EXPECT_EQ(reading->read_response().status, 200);
  newcomer.send(good_request());
  EXPECT_EQ(newcomer.read_response().status, 200);
  bus_->send("state", "{}");
  EXPECT_EQ(stream->read_chunk(), "event: state\ndata: {}\n\n");
}

TEST_F(ConnectionCapTest, WithNothingIdleTheLongestReadingRequestGoesAndBusyOnesStay) {
  auto stream = open_stream();
  auto reading_first = reading_request();
  auto reading_second = reading_request();
  auto reading_third = reading_request();
  RawConnection newcomer(port_);
  EXPECT_TRUE(reading_first->peer_closed());
  for (auto* r : {reading_second.get(), reading_third.get()}) {
    r->send("{}");
    EXPECT_EQ(r->read_response().status, 200);
  }
  newcomer.send(good_request());
  EXPECT_EQ(newcomer.read_response().status, 200);
  bus_->send("state", "{}");
  EXPECT_EQ(stream->read_chunk(), "event: state\ndata: {}\n\n");
}

TEST_F(ConnectionCapTest, WhenEveryConnectionIsBusyTheNewcomerIsTurnedAway) {
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (std::size_t i = 0; i < kCap; ++i) streams.push_back(open_stream());
  // The newcomer, a page's request included, is told to come back rather than reset.
  RawConnection newcomer(port_);
  newcomer.send(good_request());
  const auto busy = newcomer.read_response();
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers.count("retry-after"), 1u);
  EXPECT_TRUE(newcomer.peer_closed());
  bus_->send("state", "{}");
  for (auto& s : streams) EXPECT_EQ(s->read_chunk(), "event: state\ndata: {}\n\n");
  // A stream that ends makes room again.
  streams.front()->close();
  EXPECT_TRUE(eventually([&] {
    try {
      return raw_request(port_, good_request()).status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }));
}

// Keeps the log lines about failed accepts.
class AcceptLogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()).find("accept failed") != std::string_view::npos) {
      ++lines_;
    }
  }
  void flush_() override {}

 private:
  int lines_ = 0;
};

// The lowest descriptor number that is free.
int lowest_free_descriptor() {
  const int fd = ::dup(0);
  if (fd >= 0) ::close(fd);
  return fd;
}

// Under GCC's UndefinedBehaviorSanitizer, whose vptr check cannot work while no two descriptors are free, the
// descriptor-exhaustion test runs with a suppression list for that check (scripts/ubsan-out-of-descriptors.txt).
// The sanitizer reads its options and that list only at its first report, and out of descriptors it could not read
// them. So its first report is made here, with one descriptor free: room to read them, too little for the pipe of
// the check, which then reports an object of a type it has never checked (suppressed; nothing at all without the
// sanitizer). The type has no member that its constructor would touch, or the check would know it already.
void let_the_sanitizer_read_its_options() {
  struct NeverChecked {
    virtual ~NeverChecked() = default;
    int value() const { return 0; }
  };
  auto object = std::make_unique<NeverChecked>();
  const NeverChecked* volatile opaque = object.get();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit one_free = saved;
  one_free.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one_free), 0);
  const int value = opaque->value();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(value, 0);
}

// Lowers the descriptor limit (from `saved`) to the lowest free descriptor, so that the process cannot open
// another one. A descriptor that another thread held for a moment (under the sanitizers, the pipe of a type check)
// and closed after the lowering would leave room below the limit, so the limit comes down again until a while
// after the last lowering nothing is free below it.
void run_out_of_descriptors(const rlimit& saved) {
  rlimit lowered = saved;
  for (;;) {
    const int room = ::dup(0);
    if (room < 0) {
      ASSERT_EQ(errno, EMFILE);
      return;
    }
    ::close(room);
    lowered.rlim_cur = static_cast<rlim_t>(room);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class AcceptFailureTest : public LocalServerTest {
 protected:
  void SetUp() override {
    // First, while this thread is the only one: a check in another thread could hold the free descriptor for a
    // moment (its pipe takes one before it fails) just when the sanitizer opens its list.
    ASSERT_NO_FATAL_FAILURE(let_the_sanitizer_read_its_options());
    start({.accept_retry_pause = std::chrono::milliseconds(2)});
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::shared_ptr<AcceptLogSink> sink_ = std::make_shared<AcceptLogSink>();
};

TEST_F(AcceptFailureTest, OutOfDescriptorsTheServerLogsOnceAndServesWhenTheyAreBack) {
  // The client's socket exists before the limit drops to the lowest free descriptor, so that the server alone
  // cannot open one: each accept fails until the limit is back.
  RawConnection client(port_, RawConnection::kDeferConnect);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_NO_FATAL_FAILURE(run_out_of_descriptors(saved));
  client.connect();
  const bool logged = eventually([&] { return sink_->lines() > 0; });
  // Each retry 2 ms apart fails again for this while.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(logged);
  EXPECT_EQ(sink_->lines(), 1);
  client.send(http_request(port_, "GET", "/local-api/state", token_header()));
  EXPECT_EQ(client.read_response().status, 200);
}

}  // namespace
}  // namespace orvit::localui
