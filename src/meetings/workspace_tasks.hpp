#pragma once
// The two one-shot tasks that bring the program's view of the cloud account up to date, and the sign-in step
// that starts them: at start-up and after every sign-in the workspace bootstrap (signed in) loads the workspace,
// stores the user's e-mail and name and starts the upload of the newest pending recording; the sign-in probe
// (signed out) only asks whether sign-in by e-mailed code is offered.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "cloud/api_client.hpp"
#include "meetings/meeting_timing.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

// Why a bootstrap runs. After a new credential (a sign-in, a deep link, an API key) the recordings refused for
// sign-in or quota are made retryable first (clear_credential_refusals), and a failed bootstrap becomes the status
// line (as an error) in place of what that sign-in showed ("Connected to Orvit"), unless a newer status replaced it
// meanwhile; at start-up a failure is only logged.
enum class BootstrapCause { kStartUp, kNewCredential };

// Copies the configuration and spawns the bootstrap when signed in, else the probe. Returns at once.
void spawn_workspace_bootstrap_and_spool_flush(const DesktopRuntime& runtime,
                                               BootstrapCause cause = BootstrapCause::kStartUp,
                                               MeetingTimingPtr timing = default_meeting_timing());

// The whole sign-in: DesktopRuntime::apply_authenticated_session (settings, status line, sync), then the
// bootstrap (for a new credential) and the upload of pending recordings.
void apply_authenticated_session(const DesktopRuntime& runtime, const AuthenticatedSession& session);

// A deep link's sign-in (DesktopRuntime::handle_deep_link_url), followed by the bootstrap when it signed in.
void handle_deep_link_url(const DesktopRuntime& runtime, std::string_view url);

// `sign_in_status`: the status line the new credential left, which a failure may replace.
boost::asio::awaitable<void> workspace_bootstrap_task(DesktopRuntime runtime, DesktopConfig config,
                                                      MeetingTimingPtr timing,
                                                      BootstrapCause cause = BootstrapCause::kStartUp,
                                                      std::optional<StatusBannerMsg> sign_in_status = std::nullopt);
boost::asio::awaitable<void> auth_probe_task(DesktopRuntime runtime, std::string server_url);

}  // namespace orvit
