#pragma once
// The sign-in endpoints: the two browser flows (a one-time nonce, the service's page in the default browser, and
// the browser's return to "/auth/callback"), sign-in by e-mailed code, by password (or registration), by pairing
// code and by API key, and sign-out. Every route but the callback checks the header token; the callback checks
// its nonce instead. No password, code, key or token is ever logged.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// Browser sign-ins started and not yet finished expire after this many whole seconds.
inline constexpr std::int64_t kAuthNonceLifetimeSecs = 900;

struct MintedNonce {
  std::string nonce;  // "dn_" and 32 lowercase hexadecimal digits
  std::uint16_t port = 0;
  std::string server_base;  // the normalized server URL, without a trailing "/"
};
// Mints a nonce and records it with the current instant. Takes the port, state and configuration mutexes one at a
// time.
MintedNonce mint_oauth_nonce(const DesktopRuntime& runtime);

// POST "/local-api/auth/browser-start" and "/local-api/auth/google-start": {"ok":true,"url":...}; the URL is
// handed to the default browser.
boost::asio::awaitable<HttpResponse> handle_browser_auth_start(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_google_auth_start(DesktopRuntime runtime, LocalRequest request);

// GET "/auth/callback": the expired, not-completed or connected page, or an empty 400 when a valid nonce brings
// neither an error nor a token. Each nonce is good for one callback.
boost::asio::awaitable<HttpResponse> handle_loopback_auth_callback(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/auth/email-start": the service's reply as it is.
boost::asio::awaitable<HttpResponse> handle_email_start(DesktopRuntime runtime, LocalRequest request);
// POST "/local-api/auth/email-verify", "/local-api/auth/password", "/local-api/auth/pair": {"ok":true} after the
// session was applied; 400 with the error otherwise.
boost::asio::awaitable<HttpResponse> handle_email_verify(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_password_auth(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_pair_auth(DesktopRuntime runtime, LocalRequest request);
// POST "/local-api/auth/apikey": stores a trimmed key that starts with "orv_" and starts the bootstrap.
boost::asio::awaitable<HttpResponse> handle_apikey_auth(DesktopRuntime runtime, LocalRequest request);
// POST "/local-api/auth/logout": forgets the credentials and the cached workspace.
boost::asio::awaitable<HttpResponse> handle_logout(DesktopRuntime runtime, LocalRequest request);

// The three callback pages: complete HTML documents of one centred card, without script.
std::string auth_expired_page();
std::string auth_not_completed_page();
std::string auth_connected_page();

}  // namespace orvit::localui
