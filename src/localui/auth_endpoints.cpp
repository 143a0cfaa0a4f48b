#include "localui/auth_endpoints.hpp"

#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/spool_tasks.hpp"
#include "meetings/workspace_tasks.hpp"
#include "native/core/platform_services.hpp"
#include "native/core/shell_cmd.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::localui {

namespace asio = boost::asio;
using platform::macos_imp::ShellCmd;

namespace {

// Hands the URL to the default browser from the blocking pool (starting the handler may take a while, the browser
// is never waited for); the error when no handler started.
asio::awaitable<HttpResponse> open_in_browser(const DesktopRuntime& runtime, std::string url) {
  const bool started = co_await run_blocking(runtime.runtime->blocking_pool(),
                                             [&] { return platform::macos_imp::open_external_url(url); });
  if (!started) co_return json_err(500, "Could not open your browser");
  co_return HttpResponse::json_value(json{{"ok", true}, {"url", url}});
}

// Whether a nonce minted at `minted` is younger than 900 whole seconds at `now`.
bool nonce_is_fresh(Instant minted, Instant now) {
  return now < minted ||
         std::chrono::duration_cast<std::chrono::seconds>(now - minted).count() < kAuthNonceLifetimeSecs;
}

// Removes the nonces 900 whole seconds old or older, then `nonce` itself; true when `nonce` was there.
bool take_valid_nonce(const DesktopRuntime& runtime, const std::optional<std::string>& nonce) {
  return runtime.state->with([&](RuntimeMutableState& s) {
    const Instant now = std::chrono::steady_clock::now();
    std::erase_if(s.pending_auth_nonces, [&](const auto& entry) { return !nonce_is_fresh(entry.second, now); });
    return nonce && s.pending_auth_nonces.erase(*nonce) > 0;
  });
}

// Applies a signed-in session (the settings are saved) off the runtime's workers.
asio::awaitable<void> sign_in(const DesktopRuntime& runtime, AuthenticatedSession session) {
  auto apply = [runtime, session = std::move(session)] { apply_authenticated_session(runtime, session); };
  co_await on_blocking_pool(runtime, apply);
}

// The shared end of the e-mail code, password and pairing flows.
asio::awaitable<HttpResponse> finish_sign_in(const DesktopRuntime& runtime, Result<cloud::AuthSession> session) {
  if (!session) co_return json_err(400, session.error().message());
  AuthenticatedSession signed_in{std::move(session->session_token), std::move(session->email), std::move(session->name),
                                 std::move(session->active_org_id)};
  co_await sign_in(runtime, std::move(signed_in));
  co_return json_ok();
}

}  // namespace

MintedNonce mint_oauth_nonce(const DesktopRuntime& runtime) {
  MintedNonce minted;
  minted.port = runtime.local_ui_port->copy();
  minted.nonce = "dn_" + uuid::v4_simple();
  runtime.state->with(
      [&](RuntimeMutableState& s) { s.pending_auth_nonces[minted.nonce] = std::chrono::steady_clock::now(); });
  minted.server_base = runtime.config->with([](const DesktopConfig& c) { return c.normalized_server_url(); });
  return minted;
}

asio::awaitable<HttpResponse> handle_browser_auth_start(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const MintedNonce m = mint_oauth_nonce(runtime);
  co_return co_await open_in_browser(runtime,
                                     cloud::OrvitDesktopApiClient::desktop_handoff_url(m.server_base, m.port, m.nonce));
}

asio::awaitable<HttpResponse> handle_google_auth_start(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const MintedNonce m = mint_oauth_nonce(runtime);
  co_return co_await open_in_browser(runtime,
                                     cloud::OrvitDesktopApiClient::google_sign_in_url(m.server_base, m.port, m.nonce));
}

std::optional<HttpResponse> check_auth_callback_nonce(const DesktopRuntime& runtime, const LocalRequest& request) {
  const auto& query = request.auth_callback_query;
  const bool pending = query && query->nonce && runtime.state->with([&](const RuntimeMutableState& s) {
    const auto it = s.pending_auth_nonces.find(*query->nonce);
    return it != s.pending_auth_nonces.end() && nonce_is_fresh(it->second, std::chrono::steady_clock::now());
  });
  if (pending) return std::nullopt;
  return HttpResponse::html(auth_expired_page());
}

asio::awaitable<HttpResponse> handle_loopback_auth_callback(DesktopRuntime runtime, LocalRequest request) {
  const LoopbackAuthCallbackQuery query = request.auth_callback_query.value_or(LoopbackAuthCallbackQuery{});
  if (!take_valid_nonce(runtime, query.nonce)) co_return HttpResponse::html(auth_expired_page());
  if (query.error && !query.error->empty()) {
    runtime.set_clean_status("Browser sign-in cancelled: " + *query.error, true);
    runtime.sync_overlay_windows_and_broadcast();
    platform::macos_imp::dispatch_shell_cmd({ShellCmd::ShowMainWindow{}});
    co_return HttpResponse::html(auth_not_completed_page());
  }
  if (!query.token || text::trim(*query.token).empty()) co_return HttpResponse::empty(400);
  std::optional<std::string> org_id;
  if (query.orgId && !text::trim(*query.orgId).empty()) org_id = query.orgId;
  AuthenticatedSession session{*query.token, std::nullopt, std::nullopt, std::move(org_id)};
  co_await sign_in(runtime, std::move(session));
  platform::macos_imp::dispatch_shell_cmd({ShellCmd::ShowMainWindow{}});
  co_return HttpResponse::html(auth_connected_page());
}

asio::awaitable<HttpResponse> handle_email_start(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  auto settings = cloud_settings_of(runtime);
  auto email = trimmed_member(request_json(request), "email").value_or("");
  auto reply = co_await runtime.api->request_email_code(std::move(settings), std::move(email));
  if (!reply) co_return json_err(400, reply.error().message());
  co_return HttpResponse::json_value(*reply);
}

asio::awaitable<HttpResponse> handle_email_verify(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  auto settings = cloud_settings_of(runtime);
  auto email = trimmed_member(request_json(request), "email").value_or("");
  auto code = trimmed_member(request_json(request), "code").value_or("");
  auto session =
      co_await runtime.api->verify_email_code(std::move(settings), std::move(email), std::move(code), std::nullopt);
  co_return co_await finish_sign_in(runtime, std::move(session));
}

asio::awaitable<HttpResponse> handle_password_auth(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  auto settings = cloud_settings_of(runtime);
  auto email = trimmed_member(request_json(request), "email").value_or("");
  auto password = string_member(request_json(request), "password").value_or("");
  const bool register_account = bool_member(request_json(request), "register") == true;
  auto session = co_await runtime.api->sign_in_with_password(std::move(settings), std::move(email), std::move(password),
                                                             register_account, std::nullopt);
  co_return co_await finish_sign_in(runtime, std::move(session));
}

asio::awaitable<HttpResponse> handle_pair_auth(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  auto settings = cloud_settings_of(runtime);
  auto code = trimmed_member(request_json(request), "code").value_or("");
  auto session = co_await runtime.api->claim_pairing_code(std::move(settings), std::move(code));
  co_return co_await finish_sign_in(runtime, std::move(session));
}

asio::awaitable<HttpResponse> handle_apikey_auth(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  std::string key = trimmed_member(request_json(request), "apiKey").value_or("");
  if (!key.starts_with("orv_")) co_return json_err(400, "Personal or Organization API keys start with 'orv_'.");
  const auto store_key = [&key](DesktopConfig& c) { c.api_key = key; };
  co_await change_and_save_settings(runtime, store_key);
  spawn_workspace_bootstrap_and_spool_flush(runtime, BootstrapCause::kNewCredential);
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_logout(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto forget_credentials = [](DesktopConfig& c) {
    c.session_token.reset();
    c.api_key.reset();
    c.user_email.reset();
    c.user_name.reset();
    c.active_org_id.reset();
  };
  co_await change_and_save_settings(runtime, forget_credentials);
  runtime.state->with([](RuntimeMutableState& s) { forget_cached_workspace(s); });
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

}  // namespace orvit::localui
