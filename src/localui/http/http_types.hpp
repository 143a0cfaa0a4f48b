#pragma once
// The request and answer records of the local UI server, free of HTTP-library types so that handlers compile
// without Beast. The server fills a LocalRequest after the route's extractors succeeded and writes the
// HttpResponse that the handler returns.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/event_bus.hpp"
#include "common/json.hpp"
#include "localui/http/body_source.hpp"
#include "localui/http/request_body.hpp"

namespace orvit::localui {

// Header fields in arrival order; names compare case-insensitively.
class HeaderList {
 public:
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // The value of the first field named `name`, if any.
  std::optional<std::string_view> first(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The query record of the page routes and of the routes that accept the token in the URL. Values are
// percent-decoded text; nothing is interpreted here.
struct TokenQuery {
  std::optional<std::string> token;
  std::optional<std::string> format;
  std::optional<std::string> q;
  std::optional<std::string> starred;
  std::optional<std::string> orgId;    // also "org_id"
  std::optional<std::string> skipOrg;  // also "skip_org"
};

// The query record of "/auth/callback".
struct LoopbackAuthCallbackQuery {
  std::optional<std::string> token;
  std::optional<std::string> nonce;
  std::optional<std::string> orgId;
  std::optional<std::string> error;
};

// The optional JSON body of the transcript export save.
struct DesktopExportSavePayload {
  std::optional<std::string> format;
  std::optional<std::string> title;
  std::optional<std::string> orgId;  // also "org_id"
  std::optional<bool> skipOrg;       // also "skip_org"
};

struct LocalRequest {
  std::string method;
  std::string path;  // as sent, still percent-encoded; never log it (page URLs carry the token)
  HeaderList headers;
  std::optional<std::string> id;  // the decoded {id} path segment
  std::optional<TokenQuery> token_query;
  std::optional<LoopbackAuthCallbackQuery> auth_callback_query;
  std::optional<json> json_body;  // JSON routes: always set; optional-JSON routes: set when a body was sent
  std::optional<DesktopExportSavePayload> export_payload;
  std::string content_type;  // raw Content-Type of byte and multipart bodies
  std::string body;          // the raw body of byte and multipart routes
  // Streamed-body routes: the body, read as the handler asks for it (nothing is read before).
  std::shared_ptr<RequestBodyReader> body_reader;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the answer is a server-sent-event stream fed by this receiver until the client goes away.
  std::unique_ptr<UiEventReceiver> event_stream;
  // When set, the body comes from this source piece by piece and `body` is unused: with Content-Length
  // `body_length` when the length is known, else chunked.
  std::unique_ptr<BodySource> body_source;
  std::optional<std::uint64_t> body_length;

  static HttpResponse empty(int status);
  // 200 (or `status`) with the compact JSON text of `value`.
  static HttpResponse json_value(const orvit::json& value, int status = 200);
  static HttpResponse html(std::string page);
};

}  // namespace orvit::localui
