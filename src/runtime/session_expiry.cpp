#include "runtime/session_expiry.hpp"

#include <string>

#include "runtime/desktop_runtime.hpp"

namespace orvit {

bool is_session_refusal(const Error& error) {
  return error.kind() == ErrorKind::kHttpStatus && error.http_status() == 401;
}

bool refuses_stored_session(const DesktopRuntime& runtime, std::optional<std::string_view> credential,
                            const Error& error) {
  if (!credential || !is_session_refusal(error)) return false;
  // A new sign-in that came while the refused call was out is not what the service refused.
  return runtime.config->with([&](const DesktopConfig& c) { return c.bearer_credential() == credential; });
}

void remember_session_refusal(RuntimeMutableState& s, std::string_view credential) {
  s.refused_credential = std::string(credential);
}

bool note_session_refused(const DesktopRuntime& runtime, std::optional<std::string_view> credential, const Error& error,
                          const std::optional<StatusBannerMsg>* shown_before) {
  if (!refuses_stored_session(runtime, credential, error)) return false;
  runtime.state->with([&](RuntimeMutableState& s) {
    remember_session_refusal(s, *credential);
    if (shown_before == nullptr || s.status_banner == *shown_before) {
      s.status_banner = StatusBannerMsg{std::string(kSignInExpiredText), true};
    }
  });
  runtime.sync_overlay_windows_and_broadcast();
  return true;
}

void forget_session_refusal(RuntimeMutableState& s, std::optional<std::string_view> credential) {
  if (credential && s.refused_credential == credential) s.refused_credential.reset();
}

bool session_expired(const RuntimeMutableState& s, std::optional<std::string_view> credential) {
  return credential.has_value() && s.refused_credential == credential;
}

}  // namespace orvit
