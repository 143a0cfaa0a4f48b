// Sign-in and workspace calls. The sign-in calls carry neither a credential nor a workspace header.

#include <fmt/format.h>

#include <boost/asio/use_awaitable.hpp>

#include "cloud/api_client.hpp"
#include "cloud/call_helpers.hpp"
#include "cloud/url.hpp"
#include "common/text.hpp"
#include "common/version.hpp"

namespace orvit::cloud {

namespace {

HttpRequest sign_in_post(const std::string& server_url, std::string_view path, const json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = cloud_url(server_url, path);
  request.json_body(dump_compact(body));
  return request;
}

json name_or_null(const std::optional<std::string>& name) {
  if (!name) return nullptr;
  const std::string_view trimmed = text::trim(*name);
  if (trimmed.empty()) return nullptr;
  return std::string(trimmed);
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<json> array_items(const json& value) {
  if (!value.is_array()) return {};
  return std::vector<json>(value.begin(), value.end());
}

const json& member_or_null(const json& object, std::string_view key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

Task<Result<AuthSession>> sign_in_call(const HttpClient& client, HttpRequest request, std::string_view sentence) {
  auto reply = co_await detail::send_call(client, std::move(request), sentence);
  if (!reply) co_return fail(std::move(reply.error()));
  auto session = OrvitDesktopApiClient::parse_auth_session_response(*reply);
  if (!session) co_return fail(detail::with_call_context(std::move(session.error()), sentence));
  co_return session;
}

}  // namespace

Task<Result<bool>> OrvitDesktopApiClient::fetch_auth_me(std::string server_url) const {
  static constexpr std::string_view kSentence = "Failed reaching Orvit auth endpoint";
  HttpRequest request;
  request.url = cloud_url(server_url, "/api/auth/me");
  auto reply = co_await detail::send_call(http, std::move(request), kSentence);
  if (!reply) co_return fail(std::move(reply.error()));
  if (!reply->head.is_success()) co_return true;
  auto text = detail::reply_text(*reply);
  if (!text) co_return fail(detail::with_call_context(std::move(text.error()), kSentence));
  const json value = detail::parse_reply_json(*text).value_or(json());
  const json& available = member_or_null(value, "emailMagicCodeAvailable");
  co_return !(available.is_boolean() && !available.get<bool>());
}

Task<Result<AuthSession>> OrvitDesktopApiClient::claim_pairing_code(CloudSettings settings, std::string code) const {
  const json body = {{"code", upper_ascii(text::trim(code))},
                     {"deviceName", fmt::format("Orvit Desktop ({})", kPlatformName)}};
  co_return co_await sign_in_call(http, sign_in_post(settings.server_url, "/api/auth/mobile-claim", body),
                                  "Network error claiming pairing code");
}

Task<Result<json>> OrvitDesktopApiClient::request_email_code(CloudSettings settings, std::string email) const {
  const json body = {{"email", std::string(text::trim(email))}};
  co_return co_await detail::send_json_call(http, sign_in_post(settings.server_url, "/api/auth/email/start", body),
                                            "Network error requesting email verification code");
}

Task<Result<AuthSession>> OrvitDesktopApiClient::verify_email_code(CloudSettings settings, std::string email,
                                                                   std::string code,
                                                                   std::optional<std::string> name) const {
  const json body = {
      {"code", std::string(text::trim(code))}, {"email", std::string(text::trim(email))}, {"name", name_or_null(name)}};
  co_return co_await sign_in_call(http, sign_in_post(settings.server_url, "/api/auth/email/verify", body),
                                  "Network error verifying email code");
}

Task<Result<AuthSession>> OrvitDesktopApiClient::sign_in_with_password(CloudSettings settings, std::string email,
                                                                       std::string password, bool register_account,
                                                                       std::optional<std::string> name) const {
  json body = {{"email", std::string(text::trim(email))}, {"password", password}};
  if (register_account) body["name"] = name_or_null(name);
  const std::string_view path = register_account ? "/api/auth/register" : "/api/auth/login";
  co_return co_await sign_in_call(http, sign_in_post(settings.server_url, path, body), "Network error signing in");
}

Task<Result<WorkspaceBootstrap>> OrvitDesktopApiClient::fetch_workspace_bootstrap(CloudSettings settings) const {
  static constexpr std::string_view kSentence = "Failed reaching Orvit Cloud";
  auto request = detail::authed_request(settings, "GET", "/api/mobile/bootstrap", kSentence);
  if (!request) co_return fail(std::move(request.error()));
  auto value = co_await detail::send_json_call(http, std::move(*request), kSentence);
  if (!value) co_return fail(std::move(value.error()));
  const json& v = *value;
  WorkspaceBootstrap out;
  const bool has_orgs = v.is_object() && v.contains("orgs");
  out.orgs = array_items(member_or_null(v, has_orgs ? "orgs" : "organizations"));
  out.transcripts = array_items(member_or_null(v, "transcripts"));
  out.glossary = array_items(member_or_null(v, "glossary"));
  out.voiceprints = array_items(member_or_null(v, "voiceprints"));
  if (const json& org = member_or_null(v, "activeOrgId"); org.is_string()) out.active_org_id = org.get<std::string>();
  out.user = member_or_null(v, "user");
  const json& codes = member_or_null(v, "emailMagicCodeAvailable");
  out.email_magic_code_available = !(codes.is_boolean() && !codes.get<bool>());
  co_return out;
}

std::string OrvitDesktopApiClient::desktop_handoff_url(std::string_view server_url, std::uint16_t port,
                                                       std::string_view nonce) {
  return cloud_url(server_url, fmt::format("/api/auth/desktop-handoff?port={}&nonce={}", port, percent_encode(nonce)));
}

std::string OrvitDesktopApiClient::google_sign_in_url(std::string_view server_url, std::uint16_t port,
                                                      std::string_view nonce) {
  return cloud_url(server_url, fmt::format("/api/auth/google/start?client=desktop&desktopPort={}&desktopNonce={}", port,
                                           percent_encode(nonce)));
}

}  // namespace orvit::cloud
