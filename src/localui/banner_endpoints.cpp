// The banner's and pill's buttons that move the panels and the main window, and the live notes of a recording.

#include <spdlog/spdlog.h>

#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "localui/meeting_endpoints.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/spool_tasks.hpp"
#include "native/core/shell_cmd.hpp"

namespace orvit::localui {

namespace asio = boost::asio;
using platform::macos_imp::ShellCmd;

namespace {

void show_main_window_at(const DesktopRuntime& runtime, const ordered_json& page) {
  platform::macos_imp::dispatch_shell_cmd({ShellCmd::ShowMainWindow{}});
  runtime.events->send("navigate", dump_compact(page));
}

ordered_json page(std::string_view name) {
  ordered_json out = ordered_json::object();
  out["page"] = name;
  return out;
}

// The notes of a live-notes body: "notes" when that key is present (as text, else empty), else "meetingNotes".
std::string notes_of(const json& body) {
  if (body.contains("notes")) return string_member(body, "notes").value_or("");
  return string_member(body, "meetingNotes").value_or("");
}

// The cloud transcript named by the body: a non-blank "transcriptId" that is not a local session id, trimmed.
std::optional<std::string> named_cloud_transcript(const json& body) {
  auto id = trimmed_member(body, "transcriptId");
  if (!id || id->starts_with("mtg_")) return std::nullopt;
  return id;
}

}  // namespace

asio::awaitable<HttpResponse> handle_banner_hide(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  if (bool_member(request_json(request), "always") == true) {
    const auto switch_off_bar = [](DesktopConfig& c) { c.show_floating_recording_bar = false; };
    co_await change_and_save_settings(runtime, switch_off_bar);
  }
  runtime.state->with([](RuntimeMutableState& s) {
    s.recording_banner_dismissed = true;
    s.upload_banner_dismissed = true;
    s.finished_meeting.reset();
    s.pending_detected_call.reset();
  });
  platform::macos_imp::dispatch_shell_cmd({ShellCmd::SetBannerVisible{false, 296, 54}});
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_banner_open_live(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  show_main_window_at(runtime, page("live_meeting"));
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_open_transcript_from_banner(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string id = string_member(request_json(request), "transcriptId").value_or("");
  runtime.state->with([](RuntimeMutableState& s) { s.finished_meeting.reset(); });
  runtime.sync_overlay_windows_and_broadcast();
  ordered_json target = page("meeting");
  target["transcriptId"] = id;
  show_main_window_at(runtime, target);
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_pill_open_signin(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  runtime.state->with([](RuntimeMutableState& s) { s.pill.visible = false; });
  runtime.sync_overlay_windows_and_broadcast();
  show_main_window_at(runtime, page("meetings"));
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_live_notes_save(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string notes = notes_of(request_json(request));
  std::optional<std::string> target = named_cloud_transcript(request_json(request));
  std::optional<std::string> session_id;
  runtime.state->with([&](RuntimeMutableState& s) {
    if (s.active_meeting) {
      session_id = s.active_meeting->session_id;
      s.active_meeting->live_notes = notes;
      if (!target) target = s.active_meeting->remote_transcript_id;
    }
    if (s.active_live_transcript && s.active_live_transcript->is_object()) {
      (*s.active_live_transcript)["meetingNotes"] = notes;
    }
  });
  if (session_id) {
    auto store_notes = [runtime, notes, id = *session_id] {
      ActiveMeetingMetaChange change;
      change.live_notes = notes;
      runtime.audio->update_active_meeting_meta(id, change);
    };
    co_await on_blocking_pool(runtime, store_notes);
  }
  if (target) {
    const auto settings = cloud_settings_of(runtime);
    if (settings.bearer) {
      auto patched = co_await runtime.api->update_meeting_notes(settings, *target, notes);
      if (!patched) spdlog::warn("Live notes cloud sync deferred error={}", patched.error().full_chain());
    }
  }
  co_return json_ok();
}

}  // namespace orvit::localui
