#include "upload_sink_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"

namespace orvit::bench {

namespace {

constexpr std::size_t kReadBytes = 256 * 1024;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct Session {
  std::uint64_t declared = 0;
  std::uint64_t received = 0;
};

// The upload sessions of the child, shared by its connection threads.
struct Sessions {
  std::mutex mutex;
  std::map<std::string, Session> by_id;
  std::uint64_t next_id = 1;
};

struct RequestHead {
  std::string method;
  std::string path;  // target without the query
  std::uint64_t content_length = 0;
  bool close = false;
};

std::optional<RequestHead> parse_head(std::string_view head) {
  RequestHead out;
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  out.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  out.path = std::string(target.substr(0, target.find('?')));
  for (std::size_t at = line_end + 2; at < head.size();) {
    const auto end = std::min(head.find("\r\n", at), head.size());
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = text::trim(field.substr(colon + 1));
    if (text::iequals_ascii(name, "Content-Length")) {
      std::from_chars(value.data(), value.data() + value.size(), out.content_length);
    } else if (text::iequals_ascii(name, "Connection") && text::iequals_ascii(value, "close")) {
      out.close = true;
    } else if (text::iequals_ascii(name, "Transfer-Encoding") || text::iequals_ascii(name, "Expect")) {
      return std::nullopt;  // not served: the bench's clients send neither
    }
  }
  return out;
}

// The upload id of ".../api/uploads/{id}/..." paths.
std::string upload_id(std::string_view path) {
  constexpr std::string_view kPrefix = "/api/uploads/";
  if (!path.starts_with(kPrefix)) return {};
  path.remove_prefix(kPrefix.size());
  return std::string(path.substr(0, path.find('/')));
}

std::pair<int, std::string> answer(Sessions& sessions, const RequestHead& head, const std::string& body,
                                   std::uint64_t body_bytes) {
  std::lock_guard lock(sessions.mutex);
  if (head.method == "POST" && head.path == "/api/uploads/init") {
    const json init = json::parse(body, nullptr, false);
    const std::string id = "up_" + std::to_string(sessions.next_id++);
    sessions.by_id[id].declared = init.is_object() ? init.value("size", std::uint64_t{0}) : 0;
    return {200, dump_compact(json{{"uploadId", id}, {"chunkBytes", 1048576}})};
  }
  const std::string id = upload_id(head.path);
  auto it = sessions.by_id.find(id);
  if (head.method == "PUT" && head.path.ends_with("/chunk")) {
    if (it == sessions.by_id.end()) return {404, R"({"error":"Upload not found"})"};
    it->second.received += body_bytes;
    return {200, R"({"ok":true})"};
  }
  if (head.method == "POST" && head.path.ends_with("/complete")) {
    if (it == sessions.by_id.end()) return {404, R"({"error":"Upload not found"})"};
    if (it->second.received != it->second.declared) return {400, R"({"error":"Size mismatch"})"};
    return {200, dump_compact(json{{"ok", true}, {"assembledSize", it->second.received}})};
  }
  if (head.method == "DELETE" && it != sessions.by_id.end()) sessions.by_id.erase(it);
  return {200, "{}"};
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One connection: requests one after another until the client closes it.
void serve(int fd, Sessions& sessions) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::vector<char> buffer(kReadBytes);
  std::size_t held = 0;  // bytes in `buffer` not yet used
  for (;;) {
    std::size_t head_end = std::string_view::npos;
    while ((head_end = std::string_view(buffer.data(), held).find("\r\n\r\n")) == std::string_view::npos) {
      if (held >= kMaxHeadBytes) return void(::close(fd));
      const ssize_t n = ::recv(fd, buffer.data() + held, buffer.size() - held, 0);
      if (n <= 0) return void(::close(fd));
      held += static_cast<std::size_t>(n);
    }
    const auto head = parse_head(std::string_view(buffer.data(), head_end));
    if (!head) return void(::close(fd));
    std::size_t used = head_end + 4;
    // Bodies of chunks are counted and dropped; the small JSON bodies are kept for the answer.
    const bool keep = !head->path.ends_with("/chunk");
    std::string body;
    std::uint64_t left = head->content_length;
    for (;;) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, held - used));
      if (keep) body.append(buffer.data() + used, take);
      used += take;
      left -= take;
      if (left == 0) break;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return void(::close(fd));
      held = static_cast<std::size_t>(n);
      used = 0;
    }
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.begin() + static_cast<std::ptrdiff_t>(held),
              buffer.begin());
    held -= used;
    const auto [status, reply] = answer(sessions, *head, body, head->content_length);
    const std::string text = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.size()) +
                             (head->close ? "\r\nConnection: close" : "") + "\r\n\r\n" + reply;
    if (!send_all(fd, text) || head->close) return void(::close(fd));
  }
}

[[noreturn]] void run_child(int listener) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Sessions sessions;
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread([fd, &sessions] { serve(fd, sessions); }).detach();
  }
}

}  // namespace

UploadSinkServer::UploadSinkServer() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("upload sink: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("upload sink: fork failed");
  if (child_ == 0) run_child(listener);
  ::close(listener);
}

UploadSinkServer::~UploadSinkServer() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
}

std::string UploadSinkServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace orvit::bench
