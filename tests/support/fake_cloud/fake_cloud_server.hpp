#pragma once
// FakeCloudServer: a stand-in for the cloud service on 127.0.0.1 (port 0 by default), served by Beast on a thread
// of its own. It answers the service's endpoints with realistic replies from in-memory state, records every request
// (method, raw target, headers, body), and can be told to answer one request differently: an error status, an
// HTML error page, a slow or stalled reply, or a connection cut mid-body.
//
// Grows by routes: `route` adds (or replaces) a handler for a method and a path pattern; later features add their
// endpoints the same way (see fake_cloud_routes.cpp). All members are thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace orvit::fake_cloud {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, still percent-encoded
  std::string path;    // target before "?"
  std::string query;   // target after "?"
  Headers headers;
  std::string body;

  // The first header called `name` (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // The percent-decoded value of query key `key`.
  std::optional<std::string> query_param(std::string_view key) const;
};

// What the server answers, and how it puts it on the wire.
struct FakeReply {
  int status = 200;
  Headers headers;
  std::string body;
  // Wait before sending anything.
  std::chrono::milliseconds head_delay{0};
  // Send nothing at all and hold the connection until the client gives up.
  bool stall_before_head = false;
  // Body in pieces of this many bytes (0: one write), with a pause between pieces (a slow, steady reply).
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds piece_delay{0};
  // After this many body bytes: stop sending and hold the connection (stalled) ...
  std::optional<std::size_t> stall_after_bytes;
  // ... or close the connection although Content-Length promised more (cut).
  std::optional<std::size_t> cut_after_bytes;

  static FakeReply json(int status, const orvit::json& value);
  static FakeReply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static FakeReply html(int status, std::string page);
  static FakeReply empty(int status);
};

// Decoded path parameters, one per "{}" segment of the route pattern.
using PathParams = std::vector<std::string>;
using Handler = std::function<FakeReply(const RecordedRequest&, const PathParams&)>;

class FakeCloudServer {
 public:
  // A bearer the server accepts from the start.
  static constexpr const char* kTestToken = "tok_test";

  // Listens on 127.0.0.1:`port` (0: any free port) with the default routes installed. Throws on a bind failure.
  static std::unique_ptr<FakeCloudServer> start(std::uint16_t port = 0);
  ~FakeCloudServer();  // stops the server and closes every connection

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:{port}"

  // Adds a route; a later route for the same method and pattern wins. Pattern segments "{}" match one segment.
  void route(std::string method, std::string pattern, Handler handler);
  // Answers the next `times` requests of `method` on `path` (raw, without query) with `reply` instead of the route;
  // times < 0 means every request from now on.
  void override_next(std::string method, std::string path, FakeReply reply, int times = 1);
  void clear_overrides();

  std::vector<RecordedRequest> requests() const;
  // The requests whose path equals `path`.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Connections that the client closed while the server was holding or sending a reply.
  int client_aborts() const;

  // The in-memory service state behind the default routes, as JSON (for checks).
  orvit::json glossary() const;
  std::optional<orvit::json> transcript(std::string_view id) const;

  struct Impl;

 private:
  FakeCloudServer();
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvit::fake_cloud
