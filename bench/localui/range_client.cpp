// The client side of the range-serving measurement (bench/range_serving.sh): reads one file from one HTTP server
// the way a page's audio element and a download do, and prints what it measured as key=value pairs.
//   range_client PORT PATH FILE_BYTES SERVER_PID [HEADER_LINE]
// Measures: whole-file throughput (MB/s, best of three), the server's resident memory while it sends the whole
// file against before (KiB), requests per second of 64 KiB ranges at random offsets over one keep-alive
// connection, and bytes the server read from files for open-ended ranges dropped after 1 MiB ("rchar" of
// /proc/PID/io per request).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t proc_value(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string k;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  }
  return 0;
}

std::uint64_t rss_kib(int pid) { return proc_value("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }
std::uint64_t rchar(int pid) { return proc_value("/proc/" + std::to_string(pid) + "/io", "rchar:"); }

class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    buffer_.resize(1 << 20);
  }
  ~Connection() { ::close(fd_); }

  void send_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads a response head; returns its Content-Length (the status must be 200 or 206).
  std::uint64_t read_head() {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) fill();
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    const int status = std::stoi(head.substr(9, 3));
    if (status != 200 && status != 206) throw std::runtime_error("status " + std::to_string(status));
    for (const char* key : {"Content-Length: ", "content-length: "}) {
      const auto at = head.find(key);
      if (at != std::string::npos) return std::stoull(head.substr(at + 16));
    }
    throw std::runtime_error("no length");
  }

  // Reads and drops `n` body bytes.
  void skip(std::uint64_t n) {
    const std::uint64_t from_pending = std::min<std::uint64_t>(n, pending_.size());
    pending_.erase(0, from_pending);
    n -= from_pending;
    while (n > 0) {
      const ssize_t got = ::recv(fd_, buffer_.data(), std::min<std::uint64_t>(n, buffer_.size()), 0);
      if (got <= 0) throw std::runtime_error("recv");
      n -= static_cast<std::uint64_t>(got);
    }
  }

 private:
  void fill() {
    const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (got <= 0) throw std::runtime_error("recv head");
    pending_.append(buffer_.data(), static_cast<std::size_t>(got));
  }

  int fd_;
  std::vector<char> buffer_;
  std::string pending_;
};

struct Target {
  int port;
  std::string path;
  std::string extra;  // header lines, each ending in CR LF

  std::string request(const std::string& range) const {
    std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra;
    if (!range.empty()) r += "Range: " + range + "\r\n";
    return r + "\r\n";
  }
};

double whole_file_mb_per_s(const Target& t, std::uint64_t size, int pid, std::uint64_t& peak_rss_kib) {
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running) {
      peak_rss_kib = std::max(peak_rss_kib, rss_kib(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    Connection c(t.port);
    const auto start = Clock::now();
    c.send_all(t.request(""));
    const std::uint64_t length = c.read_head();
    if (length != size) throw std::runtime_error("whole length");
    c.skip(length);
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, static_cast<double>(size) / secs / 1e6);
  }
  running = false;
  sampler.join();
  return best;
}

double ranges_per_s(const Target& t, std::uint64_t size) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> offsets(0, size - 65536);
  Connection c(t.port);
  std::uint64_t done = 0;
  const auto start = Clock::now();
  const auto until = start + std::chrono::seconds(3);
  while (Clock::now() < until) {
    const std::uint64_t first = offsets(rng);
    c.send_all(t.request("bytes=" + std::to_string(first) + "-" + std::to_string(first + 65535)));
    if (c.read_head() != 65536) throw std::runtime_error("range length");
    c.skip(65536);
    ++done;
  }
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

double read_per_dropped_request_mib(const Target& t, std::uint64_t size, int pid) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> offsets(0, size / 2);
  constexpr int kRequests = 20;
  const std::uint64_t before = rchar(pid);
  for (int i = 0; i < kRequests; ++i) {
    Connection c(t.port);
    c.send_all(t.request("bytes=" + std::to_string(offsets(rng)) + "-"));
    c.read_head();
    c.skip(1 << 20);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return static_cast<double>(rchar(pid) - before) / kRequests / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: range_client PORT PATH FILE_BYTES SERVER_PID [HEADER_LINE]\n");
    return 2;
  }
  Target t{std::stoi(argv[1]), argv[2], argc > 5 ? std::string(argv[5]) + "\r\n" : std::string()};
  const std::uint64_t size = std::stoull(argv[3]);
  const int pid = std::stoi(argv[4]);
  try {
    const std::uint64_t idle_rss = rss_kib(pid);
    std::uint64_t peak_rss = idle_rss;
    const double whole = whole_file_mb_per_s(t, size, pid, peak_rss);
    const double rps = ranges_per_s(t, size);
    const double dropped = read_per_dropped_request_mib(t, size, pid);
    std::printf("whole_mb_s=%.1f ranges_per_s=%.0f read_mib_per_dropped=%.2f idle_rss_kib=%llu peak_rss_kib=%llu\n",
                whole, rps, dropped, static_cast<unsigned long long>(idle_rss),
                static_cast<unsigned long long>(peak_rss));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "range_client: %s\n", e.what());
    return 1;
  }
  return 0;
}
