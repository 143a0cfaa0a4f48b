// Event-stream fan-out: events per second delivered by the local UI server to N open event streams. Each
// iteration sends a batch that fits the bus (so no stream lags) and waits until every stream has read all of it.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async_runtime.hpp"
#include "localui/event_stream.hpp"
#include "localui/http/server.hpp"

namespace {

using namespace orvit;

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kBatch = 200;

// One event-stream client on its own thread, counting "event: " lines as they arrive.
class StreamReader {
 public:
  explicit StreamReader(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const std::string req = "GET /local-api/events?token=" + std::string(kToken) +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    // Wait for the head so the stream is subscribed before the first send.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) head.push_back(c);
    thread_ = std::thread([this] { run(); });
  }
  ~StreamReader() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  long events() const { return events_.load(std::memory_order_acquire); }

 private:
  void run() {
    constexpr std::string_view kMarker = "event: ";
    std::string tail;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      std::string window = tail + std::string(buf, static_cast<std::size_t>(n));
      long found = 0;
      for (auto pos = window.find(kMarker); pos != std::string::npos; pos = window.find(kMarker, pos + 1)) ++found;
      tail = window.substr(window.size() >= kMarker.size() - 1 ? window.size() - (kMarker.size() - 1) : 0);
      events_.fetch_add(found, std::memory_order_release);
    }
  }
  int fd_ = -1;
  std::thread thread_;
  std::atomic<long> events_{0};
};

void BM_EventStreamFanOut(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  auto runtime = *AsyncRuntime::create(2, 1);
  auto bus = UiEventBus::create();
  auto router = std::make_shared<localui::Router>();
  router->add("GET", "/local-api/events", {.query = localui::QueryKind::kToken},
              [bus](localui::LocalRequest req) -> asio::awaitable<localui::HttpResponse> {
                co_return localui::handle_sse_events(kToken, *bus, req);
              });
  const auto port = *localui::start_local_ui_server(*runtime, router);
  std::vector<std::unique_ptr<StreamReader>> readers;
  for (int i = 0; i < subscribers; ++i) readers.push_back(std::make_unique<StreamReader>(port));
  // A "levels"-sized payload; a full state snapshot is larger but rarer.
  const std::string data =
      R"({"bars":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1,0.9,0.8,0.7,0.6,0.5,0.4,0.3,0.2,0.1,0,0.1,0.2,0.3,0.4],"elapsedSeconds":12,"mic":0.42,"sys":0.17})";
  long sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) bus->send("levels", data);
    sent += kBatch;
    for (const auto& r : readers) {
      while (r->events() < sent) std::this_thread::yield();
    }
  }
  state.counters["events_delivered_per_s"] =
      benchmark::Counter(static_cast<double>(sent) * subscribers, benchmark::Counter::kIsRate);
  readers.clear();
}

BENCHMARK(BM_EventStreamFanOut)->Arg(3)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
