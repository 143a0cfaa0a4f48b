#include "runtime/state_snapshot.hpp"

#include <fmt/format.h>

#include "runtime/config_json.hpp"
#include "runtime/desktop_runtime.hpp"
#include "runtime/session_expiry.hpp"

namespace orvit {

namespace {

template <class T, class ToJson>
json array_of(const std::vector<T>& items, ToJson to_json_fn) {
  json out = json::array();
  for (const auto& item : items) out.push_back(to_json_fn(item));
  return out;
}

json array_of(const std::vector<json>& items) { return json(items); }

// What the recording captures now, for the pages' live subtitles: "mic_and_call", "mic_only", "call_only", or
// "interrupted" while a capture stream is lost (the sound server went away, the microphone stalled) until it is
// reopened; "idle" while nothing records. Call audio counts only while its stream is open: it is off when the
// two-bus setting is off, and missing when the output's monitor could not be opened.
std::string_view capture_state(const AudioCaptureEngine& audio, bool no_mic, bool has_loopback) {
  const auto& flags = audio.flags();
  if (!flags.meeting_recording.load()) return "idle";
  if (audio.capture_interruption()) return "interrupted";
  if (no_mic) return has_loopback ? "call_only" : "interrupted";
  return has_loopback ? "mic_and_call" : "mic_only";
}

}  // namespace

std::optional<ActiveMeetingView> build_active_meeting_view(const RuntimeMutableState& s, bool has_loopback) {
  if (!s.active_meeting) return std::nullopt;
  const SpoolSessionMeta& meeting = *s.active_meeting;
  return ActiveMeetingView{meeting.session_id,
                           meeting.remote_transcript_id,
                           meeting.title,
                           meeting.provider_name,
                           s.active_meeting_app_name,
                           s.paused_since.has_value(),
                           DesktopRuntime::current_meeting_elapsed_secs(s),
                           has_loopback,
                           meeting.live_notes};
}

BannerViewState DesktopRuntime::build_banner_view(const RuntimeMutableState& s, bool show_floating) {
  BannerViewState view;  // the hidden view
  if (s.active_meeting) {
    if (!show_floating || s.recording_banner_dismissed) return view;
    const SpoolSessionMeta& meeting = *s.active_meeting;
    view.mode = "recording";
    view.title = meeting.title;
    view.provider_name = meeting.provider_name;
    view.app_name = s.active_meeting_app_name;
    view.paused = s.paused_since.has_value();
    view.compact = s.banner_compact;
    view.elapsed_seconds = current_meeting_elapsed_secs(s);
    view.transcript_id = meeting.remote_transcript_id;
    return view;
  }
  if (s.upload_progress.active && show_floating && !s.upload_banner_dismissed) {
    view.mode = "uploading";
    view.title = "Finalizing meeting";
    view.subtitle = fmt::format("{} ({}%)", s.upload_progress.label, s.upload_progress.percent);
    return view;
  }
  // An offered call comes before the finished meeting and shows even with the floating bar off.
  if (s.pending_detected_call) {
    const DetectedCall& call = *s.pending_detected_call;
    view.mode = "ask";
    view.title = call.suggested_title;
    view.subtitle = "Record both sides with speaker separation?";
    view.provider_name = call.provider_name;
    view.app_name = call.app_name;
    return view;
  }
  if (show_floating && s.finished_meeting) {
    view.mode = "done";
    view.title = s.finished_meeting->title;
    view.subtitle = s.finished_meeting->subtitle;
    view.transcript_id = s.finished_meeting->transcript_id;
  }
  return view;
}

void add_state_keys(json& out, const RuntimeMutableState& s, bool show_floating, bool has_loopback) {
  out["activeLiveTranscript"] = s.active_live_transcript.value_or(nullptr);
  const auto meeting = build_active_meeting_view(s, has_loopback);
  out["activeMeeting"] = meeting ? to_json(*meeting) : json(nullptr);
  out["bannerView"] = to_json(DesktopRuntime::build_banner_view(s, show_floating));
  out["detectedCall"] = s.pending_detected_call ? json(to_json(*s.pending_detected_call)) : json(nullptr);
  // The file form of an entry keeps its own key order; here it becomes a generic value with sorted keys.
  out["dictationHistory"] =
      array_of(s.dictation_history, [](const DictationHistoryEntry& e) { return json(to_json(e)); });
  out["emailMagicCodeAvailable"] = s.email_magic_code_available;
  out["glossary"] = array_of(s.glossary);
  out["orgs"] = array_of(s.orgs);
  out["pendingSpool"] = array_of(s.pending_spool, spool_meta_to_json);
  out["pillState"] = to_json(s.pill);
  out["statusBanner"] = s.status_banner ? to_json(*s.status_banner) : json(nullptr);
  out["transcripts"] = array_of(s.transcripts);
  out["uploadProgress"] = to_json(s.upload_progress);
  out["user"] = s.user;
}

json DesktopRuntime::build_state_json() const {
  // 1. The configuration, copied and released.
  const DesktopConfig cfg = config->copy();

  // 2. The device reads, with no runtime lock held: cached values, and the engine's lock-free flags and levels.
  auto devices = device_status->read(DeviceStatusCache::Clock::now());
  if (devices.refresh_claimed) start_claimed_device_status_refresh(*this);
  json permissions = json(platform::macos_imp::to_json(devices.status.permissions));
  if (audio->flags().system_audio_missing.load()) permissions["systemAudio"] = "needs_permission";
  const LiveLevels levels = audio->live_levels();
  const auto [silence_warning, no_mic_warning] = audio->mic_health_warnings();
  const bool has_loopback = audio->flags().system_audio_active.load();

  json out = json::object();
  out["activeMicName"] = levels.active_mic_name;
  out["authenticated"] = cfg.is_authenticated();
  out["captureState"] = capture_state(*audio, no_mic_warning, has_loopback);
  out["config"] = to_ui_json(cfg);
  out["hotkeyLabel"] = display_label(cfg.hotkey);
  out["inputDevices"] = devices.status.input_devices;
  out["micSilenceWarning"] = silence_warning;
  out["noMicWarning"] = no_mic_warning;
  out["permissions"] = std::move(permissions);

  // 3. Everything that comes from the state, under its mutex.
  state->with([&](const RuntimeMutableState& s) {
    add_state_keys(out, s, cfg.show_floating_recording_bar, has_loopback);
    // Beside "authenticated": the stored sign-in is one the service refused, so the pages ask for a new one.
    out["sessionExpired"] = session_expired(s, cfg.bearer_credential());
  });
  return out;
}

}  // namespace orvit
