#include "meetings/workspace_tasks.hpp"

#include <spdlog/spdlog.h>

#include "common/async_runtime.hpp"
#include "common/error_text.hpp"
#include "meetings/finalize.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/spool_tasks.hpp"
#include "runtime/cached_workspace.hpp"
#include "runtime/session_expiry.hpp"

namespace orvit {

namespace asio = boost::asio;

namespace {

// Stores the user's e-mail and name and saves the settings, also when nothing changed (a failed save sets the error
// status), unless the configuration no longer holds the session `settings` fetched them with. Blocking: the file is
// written under the configuration mutex.
void store_user_in_settings(const DesktopRuntime& runtime, const cloud::CloudSettings& settings, const json& user) {
  const Status saved = runtime.config->with([&](DesktopConfig& c) -> Status {
    if (!holds_session_of(c, settings)) return {};
    if (auto email = string_member(user, "email")) c.user_email = std::move(email);
    if (auto name = string_member(user, "name")) c.user_name = std::move(name);
    return runtime.save_settings_locked(c);
  });
  if (!saved) runtime.report_settings_not_saved(saved.error());
}

// Starts the upload chain with the newest pending session, whatever its retry count or error, unless a meeting
// records or an upload runs.
asio::awaitable<void> flush_newest_pending(DesktopRuntime runtime, MeetingTimingPtr timing) {
  if (runtime.audio->flags().meeting_recording.load()) co_return;
  if (runtime.state->with([](const RuntimeMutableState& s) { return s.uploading_session_id.has_value(); })) co_return;
  const auto listing = co_await refresh_pending_spool(runtime);
  if (!listing.empty()) upload_finalized_meeting(runtime, listing.front(), std::move(timing));
}

}  // namespace

asio::awaitable<void> workspace_bootstrap_task(DesktopRuntime runtime, DesktopConfig config, MeetingTimingPtr timing,
                                               BootstrapCause cause, std::optional<StatusBannerMsg> sign_in_status) {
  if (cause == BootstrapCause::kNewCredential) co_await clear_credential_refusals(runtime);
  auto settings = cloud::cloud_settings_from(config);
  const auto generation = session_generation_for(runtime, settings);
  auto workspace = co_await runtime.api->fetch_workspace_bootstrap(settings);
  if (!workspace) {
    spdlog::warn("Workspace bootstrap warning error={}", workspace.error().full_chain());
    // A new sign-in's refusal leaves a status shown since then in place.
    const auto* shown = cause == BootstrapCause::kNewCredential ? &sign_in_status : nullptr;
    if (note_session_refused(runtime, config.bearer_credential(), workspace.error(), shown)) {
      co_return;  // the status says the sign-in expired; the recordings wait for a new one
    }
    if (cause == BootstrapCause::kNewCredential) {
      // The sign-in is kept, but the service could not be reached with it: say so rather than "Connected".
      StatusBannerMsg failed{sanitize_error_string(workspace.error().message()), true};
      const bool replaced = runtime.state->with([&](RuntimeMutableState& s) {
        if (s.status_banner != sign_in_status) return false;  // a newer status stays
        s.status_banner = std::move(failed);
        return true;
      });
      if (replaced) runtime.sync_overlay_windows_and_broadcast();
    }
  } else {
    auto save_user = [runtime, settings, user = workspace->user] { store_user_in_settings(runtime, settings, user); };
    co_await on_blocking_pool(runtime, save_user);
    runtime.state->with([&](RuntimeMutableState& s) {
      // A session dropped while the answer was out (a sign-out, a new server) gets nothing of it.
      if (generation != s.session_generation) return;
      forget_session_refusal(s, config.bearer_credential());
      s.email_magic_code_available = workspace->email_magic_code_available;
      replace_cached_workspace(s, std::move(*workspace));
      if (s.active_live_transcript) upsert_transcript_in_list(s.transcripts, *s.active_live_transcript);
    });
    runtime.sync_overlay_windows_and_broadcast();
  }
  co_await flush_newest_pending(std::move(runtime), std::move(timing));
}

asio::awaitable<void> auth_probe_task(DesktopRuntime runtime, std::string server_url) {
  const auto available = co_await runtime.api->fetch_auth_me(std::move(server_url));
  if (!available) co_return;
  const bool changed = runtime.state->with(
      [&](RuntimeMutableState& s) { return std::exchange(s.email_magic_code_available, *available) != *available; });
  if (changed) runtime.sync_overlay_windows_and_broadcast();
}

void spawn_workspace_bootstrap_and_spool_flush(const DesktopRuntime& runtime, BootstrapCause cause,
                                               MeetingTimingPtr timing) {
  DesktopConfig config = runtime.config->copy();
  if (config.is_authenticated()) {
    auto shown = runtime.state->with([](const RuntimeMutableState& s) { return s.status_banner; });
    runtime.runtime->spawn(
        "workspace_bootstrap_task",
        workspace_bootstrap_task(runtime, std::move(config), std::move(timing), cause, std::move(shown)));
  } else {
    runtime.runtime->spawn("auth_probe_task", auth_probe_task(runtime, config.normalized_server_url()));
  }
}

void apply_authenticated_session(const DesktopRuntime& runtime, const AuthenticatedSession& session) {
  runtime.apply_authenticated_session(session);
  spawn_workspace_bootstrap_and_spool_flush(runtime, BootstrapCause::kNewCredential);
}

void handle_deep_link_url(const DesktopRuntime& runtime, std::string_view url) {
  if (runtime.handle_deep_link_url(url)) {
    spawn_workspace_bootstrap_and_spool_flush(runtime, BootstrapCause::kNewCredential);
  }
}

}  // namespace orvit
