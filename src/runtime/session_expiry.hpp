#pragma once
// A sign-in that the service no longer takes. The stored credential stays until a new sign-in replaces it; the
// state remembers which credential the service refused, so the pages can say so and offer a new sign-in. A new
// sign-in stores another credential, which no refusal names, so nothing has to be reset for it.

#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "runtime/view_records.hpp"

namespace orvit {

class DesktopRuntime;
struct RuntimeMutableState;

inline constexpr std::string_view kSignInExpiredText = "Your sign-in has expired. Sign in again to sync.";

// Whether `error` is the service refusing the credential of a signed-in call (HTTP 401).
bool is_session_refusal(const Error& error);

// When `error` refuses `credential` and that is still the stored credential: remembers the refusal, sets the
// status line to the expiry error and broadcasts the state. True when it did. With `shown_before`, the status line
// is replaced only while it still shows that (a newer status stays). Takes the configuration mutex, then the
// state mutex, one at a time.
bool note_session_refused(const DesktopRuntime& runtime, std::optional<std::string_view> credential, const Error& error,
                          const std::optional<StatusBannerMsg>* shown_before = nullptr);

// Whether `error` refuses `credential` and that is still the stored credential. Takes the configuration mutex.
bool refuses_stored_session(const DesktopRuntime& runtime, std::optional<std::string_view> credential,
                            const Error& error);

// Remembers that the service refused `credential`. State mutex held by the caller.
void remember_session_refusal(RuntimeMutableState& s, std::string_view credential);

// A call with `credential` went through: a refusal of that credential is forgotten. State mutex held by the caller.
void forget_session_refusal(RuntimeMutableState& s, std::optional<std::string_view> credential);

// Whether the stored credential `credential` is one the service refused. State mutex held by the caller.
bool session_expired(const RuntimeMutableState& s, std::optional<std::string_view> credential);

}  // namespace orvit
