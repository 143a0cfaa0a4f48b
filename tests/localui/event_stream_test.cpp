#include <deque>
#include <thread>

#include "server_fixture.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit::localui {
namespace {

using testing::http_request;
using testing::RawConnection;

// Splits a stream's chunks into whole events ("event: ...\ndata: ...\n\n"); keep-alive comments are counted
// apart. Keeps what it has read past the events asked for.
class EventReader {
 public:
  explicit EventReader(RawConnection& c) : c_(c) {}
  std::string next() {
    while (ready_.empty()) {
      pending_ += c_.read_chunk();
      std::size_t end;
      while ((end = pending_.find("\n\n")) != std::string::npos) {
        std::string block = pending_.substr(0, end + 2);
        pending_.erase(0, end + 2);
        if (block == ":\n\n") {
          ++keepalives;
        } else {
          ready_.push_back(std::move(block));
        }
      }
    }
    std::string out = std::move(ready_.front());
    ready_.pop_front();
    return out;
  }
  int keepalives = 0;

 private:
  RawConnection& c_;
  std::string pending_;
  std::deque<std::string> ready_;
};

using testing_support::eventually;

TEST_F(LocalServerTest, EventStreamAccessByHeaderOrQuery) {
  const std::string tok(kTestToken);
  EXPECT_EQ(testing::raw_request(port_, http_request(port_, "GET", "/local-api/events")).status, 403);
  EXPECT_EQ(testing::raw_request(port_, http_request(port_, "GET", "/local-api/events?token=x")).status, 403);
  EXPECT_EQ(bus_->receiver_count(), 0u);
  auto by_query = open_stream("x-orvit-desktop-token: wrong\r\n", "?token=" + tok);
  auto by_header = open_stream();
  EXPECT_EQ(bus_->receiver_count(), 2u);
}

TEST_F(LocalServerTest, TwoSubscribersGetTheSameEventsInOrder) {
  auto a = open_stream();
  auto b = open_stream();
  bus_->send("state", R"({"n":1})");
  bus_->send("levels", "two\nlines");
  for (auto* c : {a.get(), b.get()}) {
    EventReader events(*c);
    EXPECT_EQ(events.next(), "event: state\ndata: {\"n\":1}\n\n");
    EXPECT_EQ(events.next(), "event: levels\ndata: two\ndata: lines\n\n");
  }
}

TEST_F(LocalServerTest, StalledStreamSkipsWhatItLostAndGoesOn) {
  auto stalled = open_stream();
  auto live = open_stream();
  // Far more than the socket buffers and the bus together can hold, so the stalled stream must lag.
  constexpr int kEvents = 600;
  const std::string filler(64 * 1024, 'x');
  // The live stream reads each event before the next is sent, so only the stalled one falls behind.
  EventReader live_events(*live);
  for (int i = 0; i < kEvents; ++i) {
    bus_->send("state", std::to_string(i) + " " + filler);
    ASSERT_TRUE(live_events.next().starts_with("event: state\ndata: " + std::to_string(i) + " "));
  }
  bus_->send("state", "after");
  std::vector<int> seen;
  EventReader stalled_events(*stalled);
  for (;;) {
    const auto ev = stalled_events.next();
    ASSERT_TRUE(ev.starts_with("event: state\ndata: ")) << ev.substr(0, 40);
    const std::string data = ev.substr(19, ev.size() - 21);
    if (data == "after") break;
    seen.push_back(std::stoi(data));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_LT(seen.size(), static_cast<std::size_t>(kEvents));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), kEvents - 1);
}

TEST_F(LocalServerTest, DisconnectFreesTheSubscriber) {
  auto c = open_stream();
  EXPECT_EQ(bus_->receiver_count(), 1u);
  c->close();
  EXPECT_TRUE(eventually([&] { return bus_->receiver_count() == 0; }));
}

class KeepAliveTest : public LocalServerTest {
 protected:
  void SetUp() override { start({.sse_keepalive = std::chrono::milliseconds(30)}); }
};

TEST_F(KeepAliveTest, QuietStreamGetsKeepAliveComments) {
  auto c = open_stream();
  EXPECT_EQ(c->read_chunk(), ":\n\n");
  bus_->send("state", "{}");
  EventReader events(*c);
  EXPECT_EQ(events.next(), "event: state\ndata: {}\n\n");
  EXPECT_EQ(c->read_chunk(), ":\n\n");
}

class SlowKeepAliveTest : public LocalServerTest {
 protected:
  static constexpr std::chrono::milliseconds kPeriod{1000};
  void SetUp() override { start({.sse_keepalive = kPeriod}); }
};

TEST_F(SlowKeepAliveTest, EachEventPostponesTheComment) {
  auto c = open_stream();
  // Events for twice the period, each well within the period of the one before: the comment never falls due.
  constexpr int kEvents = 40;
  auto last_sent = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest_gap{};
  for (int i = 0; i < kEvents; ++i) {
    bus_->send("state", std::to_string(i));
    const auto now = std::chrono::steady_clock::now();
    longest_gap = std::max(longest_gap, now - last_sent);
    last_sent = now;
    std::this_thread::sleep_for(kPeriod / 20);
  }
  EventReader events(*c);
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(events.next(), "event: state\ndata: " + std::to_string(i) + "\n\n");
  }
  // A machine that stalled this thread for half a period could let a comment fall due rightly.
  if (longest_gap < kPeriod / 2) {
    EXPECT_EQ(events.keepalives, 0);
  }
  // Once they stop, it comes.
  EXPECT_EQ(c->read_chunk(), ":\n\n");
}

}  // namespace
}  // namespace orvit::localui
