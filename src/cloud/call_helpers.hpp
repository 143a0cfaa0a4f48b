#pragma once
// Pieces shared by the call files of OrvitDesktopApiClient (not for use outside src/cloud).

#include <optional>
#include <string>
#include <string_view>

#include "cloud/api_client.hpp"

namespace orvit::cloud::detail {

// The transport rule of every call: a failure to send or to receive the reply (kTransport, kCancelled) reads as
// the call's own sentence, with the cause kept in the chain; other failures pass unchanged. An empty sentence
// leaves every error as it is.
Error with_call_context(Error error, std::string_view sentence);

// The workspace of a request: `active_org_id` trimmed, none when empty or "personal" (any ASCII case).
std::optional<std::string> workspace_of(const std::optional<std::string>& active_org_id);

// Adds `Authorization` (fails without a credential) and the workspace header for `workspace`. Header values with
// control characters are refused (kTransport), so nothing is sent.
Status attach_auth(HttpRequest& request, const CloudSettings& settings);
Status attach_workspace(HttpRequest& request, const std::optional<std::string>& workspace);

// A service reply's JSON, read leniently (a repeated key keeps its last value), unlike our own files; none when the
// text is not JSON or nests deeper than kMaxJsonDepth.
std::optional<json> parse_reply_json(std::string_view text);

// The reply body as UTF-8 text by its charset. A 2xx body that was cut off is a transport failure; for any other
// status a failed body counts as empty.
Result<std::string> reply_text(const HttpReply& reply);

// A refusal: clean_http_error_message of status and text, with kind kHttpStatus and the status.
Error refusal(int status, std::string_view text);

// Sends through `client`, applying `sentence` to transport failures.
Task<Result<HttpReply>> send_call(const HttpClient& client, HttpRequest request, std::string_view sentence);
// send_call, then read_json_response (a cut-off 2xx body also reads as `sentence`).
Task<Result<json>> send_json_call(const HttpClient& client, HttpRequest request, std::string_view sentence);
// An authenticated request of `method` on `path_and_query`, with the settings' workspace.
Result<HttpRequest> authed_request(const CloudSettings& settings, std::string method, std::string_view path_and_query,
                                   std::string_view sentence);

// `value[member]` when `value` is an object holding `member`, else `value` itself.
json unwrap(json value, std::string_view member);

}  // namespace orvit::cloud::detail
