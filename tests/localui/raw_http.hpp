#pragma once
// A deliberately small blocking HTTP/1.1 client over a plain socket, for tests that must send exactly the bytes
// they mean (malformed requests, doubled headers, declared lengths without bodies) and read event streams.
// Reads give up after 10 s so a broken server fails the test instead of hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace orvit::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : RawConnection(port, kDeferConnect) { connect(); }
  // Makes the socket but connects only on connect().
  enum DeferConnect { kDeferConnect };
  RawConnection(std::uint16_t port, DeferConnect) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void connect() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // How long each read waits before it gives up (10 s unless set).
  void set_read_timeout(std::chrono::milliseconds timeout) {
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // Ends the sending direction (a half-close), as a client does that has no further request.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Sends everything; false when the peer closed.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one response: head, then a Content-Length body (or none). Throws on EOF or time-out.
  RawResponse read_response() {
    RawResponse res = read_head();
    const auto it = res.headers.find("content-length");
    const std::size_t length = it == res.headers.end() ? 0 : std::stoul(it->second);
    while (buf_.size() < length) fill();
    res.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return res;
  }

  RawResponse read_head() {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) fill();
    const std::string head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    RawResponse res;
    res.status = std::stoi(head.substr(9, 3));
    std::size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
      const auto eol = head.find("\r\n", pos);
      const std::string line = head.substr(pos, eol - pos);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      res.headers[name] = value;
      pos = eol + 2;
    }
    return res;
  }

  // The payload of the next chunk of a chunked body ("" for the last chunk).
  std::string read_chunk() {
    std::size_t eol;
    while ((eol = buf_.find("\r\n")) == std::string::npos) fill();
    const std::size_t size = std::stoul(buf_.substr(0, eol), nullptr, 16);
    buf_.erase(0, eol + 2);
    while (buf_.size() < size + 2) fill();
    std::string payload = buf_.substr(0, size);
    buf_.erase(0, size + 2);
    return payload;
  }

  // True when the server closed the connection (reads EOF).
  bool peer_closed() {
    if (!buf_.empty()) return false;
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n > 0) buf_.push_back(c);
    return n == 0;
  }

 private:
  void fill() {
    char tmp[65536];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) throw std::runtime_error("connection closed or timed out");
    buf_.append(tmp, static_cast<std::size_t>(n));
  }

  std::uint16_t port_;
  int fd_ = -1;
  std::string buf_;
};

inline RawResponse raw_request(std::uint16_t port, std::string_view bytes) {
  RawConnection c(port);
  c.send(bytes);
  return c.read_response();
}

// The Host line of a request to the local server on `port`, as a page sends it.
inline std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A request to the server on `port` with Content-Length set from `body`; `extra` holds further header lines, each
// ending in CR LF.
inline std::string http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                std::string_view extra = "", std::string_view body = "") {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n").append(host_line(port)).append(extra);
  if (!body.empty() || method == "POST") out.append("Content-Length: " + std::to_string(body.size()) + "\r\n");
  out.append("\r\n").append(body);
  return out;
}

}  // namespace orvit::testing
