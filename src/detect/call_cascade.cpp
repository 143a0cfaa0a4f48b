// The detection cascade over one snapshot (four rules, first call wins) and the keep-alive test of a call that is
// already known.

#include <algorithm>

#include "common/text.hpp"
#include "detect/call_detector.hpp"
#include "detect/call_text.hpp"

namespace orvit::call_detector {
namespace {

using detail::contains_any;
using detail::is_google_meet_title;

constexpr std::string_view kBrowserMeeting = "browser_meeting";

// What a browser tab title says the call is.
struct TitleMatch {
  std::string_view signature_key;
  std::string_view provider_name;
  std::string_view suggested_title;
};

std::optional<TitleMatch> match_browser_title(std::string_view title) {
  if (is_google_meet_title(title)) return TitleMatch{"google_meet", "Google Meet", "Google Meet Call"};
  if (text::contains(title, "microsoft teams")) {
    return TitleMatch{"microsoft_teams", "Microsoft Teams", "Microsoft Teams Call"};
  }
  if (contains_any(title, {"zoom meeting", "zoom workplace"}))
    return TitleMatch{"zoom", "Zoom Meeting", "Zoom Meeting"};
  if (contains_any(title, {"huddle", "slack"})) return TitleMatch{"slack_huddle", "Slack Huddle", "Slack Huddle"};
  if (text::contains(title, "telegram")) return TitleMatch{"telegram", "Telegram Web", "Telegram Recording"};
  if (text::contains(title, "whatsapp")) return TitleMatch{"whatsapp", "WhatsApp Web", "WhatsApp Recording"};
  if (text::contains(title, "riverside")) return TitleMatch{"riverside", "Riverside", "Riverside Recording"};
  if (text::contains(title, "whereby")) return TitleMatch{"whereby", "Whereby", "Whereby Meeting"};
  return std::nullopt;
}

std::string short_browser_name(const AudioClientIdentity& identity) {
  const std::string_view key = identity.signature_key;
  if (key == "google_chrome") return "Chrome";
  if (key == "edge") return "Edge";
  if (key == "safari") return "Safari";
  if (key == "arc") return "Arc";
  if (key == "brave") return "Brave";
  if (key == "firefox") return "Firefox";
  return identity.app_name;
}

// The window title first (when any), then every listed title, in order.
std::vector<std::string_view> titles_to_inspect(const EnvironmentSnapshot& snapshot) {
  std::vector<std::string_view> titles;
  if (snapshot.window_title) titles.push_back(*snapshot.window_title);
  for (const auto& [owner, title] : snapshot.windows) titles.push_back(title);
  return titles;
}

// "{provider}" when it already says "Meeting" or "Call", else "{provider} Call".
std::string call_title(std::string_view provider) {
  if (text::contains(provider, "Meeting") || text::contains(provider, "Call")) return std::string(provider);
  return std::string(provider) + " Call";
}

DetectedCall make_call(std::string_view key, std::string_view provider, std::string_view app, std::string title,
                       std::string_view signal, bool voice_note) {
  return {std::string(key), std::string(provider), std::string(app), std::move(title), std::string(signal), voice_note};
}

// Rule 1: a process records audio.
std::optional<DetectedCall> audio_input_rule(const EnvironmentSnapshot& snapshot,
                                             const std::vector<std::string>& excluded) {
  for (const AudioClientProcess& client : snapshot.audio_clients) {
    if (!client.running_input || is_excluded_system_audio_daemon(client.bundle_id, client.process_name)) continue;
    const AudioClientIdentity identity = normalize_audio_client_identity(client.bundle_id, client.process_name);
    std::string key;
    std::string provider;
    std::string title;
    if (identity.is_browser) {
      std::optional<TitleMatch> match;
      for (std::string_view candidate : titles_to_inspect(snapshot)) {
        if ((match = match_browser_title(lowered(candidate)))) break;
      }
      if (match) {
        key = match->signature_key;
        provider = match->provider_name;
        title = match->suggested_title;
      } else {
        key = kBrowserMeeting;
        provider = identity.app_name;
        title = "Online Meeting (" + short_browser_name(identity) + ")";
      }
    } else {
      key = identity.signature_key;
      provider = identity.provider_name;
      title =
          identity.is_voice_note_candidate && !client.running_output ? provider + " Voice Note" : call_title(provider);
    }
    if (matches_excluded_app(excluded, identity, provider)) continue;
    return make_call(key, provider, identity.app_name, std::move(title), "coreaudio_process_input",
                     identity.is_voice_note_candidate && !client.running_output);
  }
  return std::nullopt;
}

bool is_zoom_companion(std::string_view lowered_name) {
  return lowered_name == "cpthost" || lowered_name == "cpthost.exe" || text::contains(lowered_name, "zoomcpthost");
}

bool is_webex_companion(std::string_view lowered_name) {
  return lowered_name == "atmgr" || lowered_name == "atmgr.exe";
}

// Rule 2: Zoom's meeting companion process runs.
std::optional<DetectedCall> companion_rule(const EnvironmentSnapshot& snapshot,
                                           const std::vector<std::string>& excluded) {
  const auto found = std::find_if(snapshot.companion_processes.begin(), snapshot.companion_processes.end(),
                                  [](const std::string& name) { return is_zoom_companion(lowered(name)); });
  if (found == snapshot.companion_processes.end()) return std::nullopt;
  if (matches_excluded_app(excluded, normalize_audio_client_identity("us.zoom.xos", "Zoom"), "Zoom Meeting")) {
    return std::nullopt;
  }
  return make_call("zoom", "Zoom Meeting", "Zoom", "Zoom Meeting", "confirmed_call_process", false);
}

bool has_browser_output(const EnvironmentSnapshot& snapshot) {
  return std::any_of(snapshot.audio_clients.begin(), snapshot.audio_clients.end(), [](const AudioClientProcess& c) {
    return c.running_output && !is_excluded_system_audio_daemon(c.bundle_id, c.process_name) &&
           normalize_audio_client_identity(c.bundle_id, c.process_name).is_browser;
  });
}

// Rule 3: a meeting window while the microphone, a browser's sound or the camera is active.
std::optional<DetectedCall> meeting_window_rule(const EnvironmentSnapshot& snapshot,
                                                const std::vector<std::string>& excluded) {
  if (!snapshot.window_title) return std::nullopt;
  if (!snapshot.microphone_in_use && !snapshot.camera_in_use && !has_browser_output(snapshot)) return std::nullopt;
  const std::string title = lowered(*snapshot.window_title);
  if (is_google_meet_title(title) &&
      !matches_excluded_app(excluded, normalize_audio_client_identity("com.google.Chrome", "Google Chrome"),
                            "Google Meet")) {
    return make_call("google_meet", "Google Meet", snapshot.frontmost_application.value_or("Browser"),
                     "Google Meet Call", "browser_meeting_title", false);
  }
  if (contains_any(title, {"zoom meeting", "zoom workplace"}) &&
      !matches_excluded_app(excluded, normalize_audio_client_identity("us.zoom.xos", "Zoom"), "Zoom Meeting")) {
    return make_call("zoom", "Zoom Meeting", "Zoom", "Zoom Meeting", "window_and_audio", false);
  }
  if (text::contains(title, "microsoft teams") &&
      !matches_excluded_app(excluded, normalize_audio_client_identity("com.microsoft.teams2", "Microsoft Teams"),
                            "Microsoft Teams")) {
    return make_call("microsoft_teams", "Microsoft Teams", "Microsoft Teams", "Microsoft Teams Call",
                     "window_and_audio", false);
  }
  return std::nullopt;
}

bool any_meeting_title(const EnvironmentSnapshot& snapshot) {
  return std::ranges::any_of(titles_to_inspect(snapshot), platform::looks_like_meeting_window_title);
}

// The first known application (table order) that `names` mention and the user did not exclude.
std::optional<DetectedCall> known_app_in(const std::vector<std::string>& names, bool meeting_title_seen,
                                         const std::vector<std::string>& excluded, std::string_view signal) {
  for (const KnownCallApp& row : KNOWN_CALL_APPS) {
    const bool browser_row = row.signature_key == kBrowserMeeting;
    if (browser_row && !meeting_title_seen) continue;
    const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return std::any_of(row.keywords.begin(), row.keywords.end(),
                         [&](std::string_view keyword) { return text::contains(name, keyword); });
    });
    if (!named ||
        matches_excluded_app(excluded, normalize_audio_client_identity("", row.app_name), row.provider_name)) {
      continue;
    }
    std::string title = browser_row ? std::string("Online Meeting (Browser)") : call_title(row.provider_name);
    return make_call(row.signature_key, row.provider_name, row.app_name, std::move(title), signal,
                     row.voice_note_candidate);
  }
  return std::nullopt;
}

// Rule 4: the microphone is in use but no process is known to use it.
std::optional<DetectedCall> microphone_only_rule(const EnvironmentSnapshot& snapshot,
                                                 const std::vector<std::string>& excluded) {
  if (!snapshot.microphone_in_use || !snapshot.audio_clients.empty()) return std::nullopt;
  const bool meeting_title_seen = any_meeting_title(snapshot);
  if (snapshot.frontmost_application) {
    if (auto call = known_app_in({lowered(*snapshot.frontmost_application)}, meeting_title_seen, excluded,
                                 "mic_active_foreground")) {
      return call;
    }
  }
  std::vector<std::string> companions;
  for (const auto& name : snapshot.companion_processes) companions.push_back(lowered(name));
  return known_app_in(companions, meeting_title_seen, excluded, "mic_active_companion");
}

bool is_web_hosted_signature(std::string_view key) {
  return key == "microsoft_teams" || key == "zoom" || key == "slack_huddle" || key == "telegram" || key == "whatsapp";
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

std::optional<DetectedCall> evaluate_call_signals_with_exclusions(const EnvironmentSnapshot& snapshot,
                                                                  const std::vector<std::string>& excluded_apps) {
  if (auto call = audio_input_rule(snapshot, excluded_apps)) return call;
  if (auto call = companion_rule(snapshot, excluded_apps)) return call;
  if (auto call = meeting_window_rule(snapshot, excluded_apps)) return call;
  return microphone_only_rule(snapshot, excluded_apps);
}

std::optional<DetectedCall> evaluate_call_signals(const EnvironmentSnapshot& snapshot) {
  return evaluate_call_signals_with_exclusions(snapshot, {});
}

bool is_detected_session_still_alive(const EnvironmentSnapshot& snapshot, std::string_view signature_key) {
  const std::string_view s = signature_key;
  const bool s_browser = is_browser_call_signature(s);
  if (auto call = evaluate_call_signals(snapshot)) {
    const std::string_view c = call->signature_key;
    if (signatures_in_same_call_class(c, s) || (s_browser && is_web_hosted_signature(c)) ||
        (is_browser_call_signature(c) && is_web_hosted_signature(s))) {
      return true;
    }
  }
  for (const auto& raw : snapshot.companion_processes) {
    const std::string name = lowered(raw);
    if (is_zoom_companion(name) && (s == "zoom" || s_browser)) return true;
    if (is_webex_companion(name) && (s == "webex" || s_browser)) return true;
  }

  const std::vector<std::string_view> titles = titles_to_inspect(snapshot);
  const bool titles_visible = !std::ranges::all_of(titles, is_blank);
  const bool meeting_title_visible = std::ranges::any_of(titles, platform::looks_like_meeting_window_title);
  if (snapshot.camera_in_use && (meeting_title_visible || !titles_visible)) return true;

  // Visible titles none of which is a meeting: sound alone no longer proves a browser call.
  const bool only_other_titles = titles_visible && !meeting_title_visible;
  return std::any_of(snapshot.audio_clients.begin(), snapshot.audio_clients.end(), [&](const AudioClientProcess& c) {
    if (!(c.running_input || c.running_output) || is_excluded_system_audio_daemon(c.bundle_id, c.process_name)) {
      return false;
    }
    const AudioClientIdentity identity = normalize_audio_client_identity(c.bundle_id, c.process_name);
    const bool compatible = signatures_in_same_call_class(identity.signature_key, s) ||
                            (identity.is_browser && (s_browser || is_web_hosted_signature(s)));
    if (!compatible) return false;
    if (c.running_input) return true;
    if (identity.is_browser) return !only_other_titles;
    return !(s_browser && only_other_titles);
  });
}

}  // namespace orvit::call_detector
