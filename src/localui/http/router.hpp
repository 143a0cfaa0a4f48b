#pragma once
// The route table of the local UI server: exact, case-sensitive paths whose segments are either static text or
// the parameter `{id}`; where both could match, static segments win. Each route declares what the framework
// extracts before its handler runs (query record, body kind, body limit) and its access check, which the server
// runs on the request head, before any body byte is read.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localui/http/http_types.hpp"

namespace orvit::localui {

inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;   // 2 MiB
inline constexpr std::size_t kUploadBodyLimit = 512 * 1024 * 1024;  // 512 MiB

enum class QueryKind { kNone, kToken, kAuthCallback };
enum class BodyKind {
  kNone,                   // the body is read (within the limit) and ignored
  kJson,                   // any JSON value; requires a JSON Content-Type
  kOptionalJson,           // read only when a Content-Type is given
  kOptionalExportPayload,  // optional JSON that must fit DesktopExportSavePayload
  kBytes,                  // raw bytes of any type
  kMultipart,              // multipart/form-data with a boundary, read by the handler as it arrives (body_reader)
};

struct RouteSpec {
  QueryKind query = QueryKind::kNone;
  BodyKind body = BodyKind::kNone;
  std::size_t body_limit = kDefaultBodyLimit;
  // The handler is cancelled when its client closes the connection while it runs (work nobody waits for stops).
  bool cancel_when_client_leaves = false;
};

// Handlers run as tasks on the runtime's worker threads; they may await, and own their request.
using Handler = std::function<boost::asio::awaitable<HttpResponse>(LocalRequest)>;

// A route's access check, run on a worker thread once the head's path and query are extracted: std::nullopt lets
// the request through to its body and handler; an answer refuses it, and the server sends that answer at once and
// closes the connection without reading the body. It must not block.
using AccessCheck = std::function<std::optional<HttpResponse>(const LocalRequest&)>;

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;  // "{id}" marks the parameter
  RouteSpec spec;
  AccessCheck access;  // empty: the server lets every request through to the handler
  Handler handler;
};

class Router {
 public:
  // Registers `method` on `pattern` (e.g. "/local-api/spool/{id}/retry"). Registration happens before serving;
  // the router is read-only afterwards and shared by every connection.
  void add(std::string method, std::string pattern, RouteSpec spec, AccessCheck access, Handler handler);
  // A route without an access check of the server's: its handler checks what it needs itself.
  void add(std::string method, std::string pattern, RouteSpec spec, Handler handler) {
    add(std::move(method), std::move(pattern), spec, AccessCheck{}, std::move(handler));
  }

  struct Match {
    enum class Outcome { kFound, kNotFound, kMethodNotAllowed } outcome = Outcome::kNotFound;
    const Route* route = nullptr;
    std::string raw_id;                // the still-encoded {id} segment, when the route has one
    std::vector<std::string> allowed;  // methods of the matched path, for a 405
  };
  // `path` is the request target without its query, as sent.
  Match match(std::string_view method, std::string_view path) const;

  std::size_t size() const { return routes_.size(); }
  // Every route, in registration order.
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// A refusal by the framework: status and a short plain-text body.
struct Rejection {
  int status;
  std::string text;
};

// Extractors, in the order the server runs them (the route's access check runs between 1 and 2). Each returns the
// rejection that ends the request, if any.
// 1. Path parameter and query record, from the request head alone.
std::optional<Rejection> extract_path_and_query(const Router::Match& match, std::string_view query,
                                                LocalRequest& request);
// 2. Body checks that need only the head: Content-Type (415, or 400 for multipart without boundary) and the
//    declared length against the route's limit (413).
std::optional<Rejection> check_body_head(const RouteSpec& spec, const HeaderList& headers,
                                         std::optional<std::uint64_t> content_length);
// 3. The body itself: JSON syntax (400) and the export payload's fit (422). Moves `body` into the request.
std::optional<Rejection> extract_body(const RouteSpec& spec, std::string body, LocalRequest& request);

}  // namespace orvit::localui
