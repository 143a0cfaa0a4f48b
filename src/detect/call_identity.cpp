// Names and identities for call detection: the known-application table, audio-client identities, the daemon and
// user exclusions, browser signatures and the foreground classification.

#include <algorithm>
#include <initializer_list>

#include "common/text.hpp"
#include "detect/call_detector.hpp"
#include "detect/call_text.hpp"

namespace orvit {

ordered_json to_json(const DetectedCall& call) {
  ordered_json out = ordered_json::object();
  out["signatureKey"] = call.signature_key;
  out["providerName"] = call.provider_name;
  out["appName"] = call.app_name;
  out["suggestedTitle"] = call.suggested_title;
  out["sourceSignal"] = call.source_signal;
  out["isVoiceNoteCandidate"] = call.is_voice_note_candidate;
  return out;
}

std::string_view to_string(DictationContext context) {
  switch (context) {
    case DictationContext::Code:
      return "code";
    case DictationContext::Email:
      return "email";
    case DictationContext::Chat:
      return "chat";
    case DictationContext::Document:
      return "document";
    case DictationContext::General:
      break;
  }
  return "general";
}

namespace call_detector {

using detail::contains_any;

const std::array<KnownCallApp, 9> KNOWN_CALL_APPS = {{
    {{"msteams", "ms-teams", "teams.exe", "microsoft teams"},
     "microsoft_teams",
     "Microsoft Teams",
     "Microsoft Teams",
     false},
    {{"webex", "cisco webex", "atmgr.exe", "ciscocollabhost"}, "webex", "Cisco Webex", "Cisco Webex", false},
    {{"facetime"}, "facetime", "FaceTime Call", "FaceTime", false},
    {{"slack", "slack.exe"}, "slack_huddle", "Slack Huddle", "Slack", false},
    {{"discord", "discord.exe"}, "discord_voice", "Discord Voice", "Discord", false},
    {{"whatsapp", "whatsapp.exe"}, "whatsapp", "WhatsApp", "WhatsApp", true},
    {{"telegram", "telegram.exe"}, "telegram", "Telegram", "Telegram", true},
    {{"zoom.us", "zoom.exe"}, "zoom", "Zoom Meeting", "Zoom", false},
    {{"chrome", "safari", "arc", "firefox", "msedge", "brave"}, "browser_meeting", "Browser", "Browser", false},
}};

std::string lowered(std::string_view text) { return text::ascii_lower(text::trim(text)); }

DictationContext classify_foreground_app(std::string_view app_name) {
  const std::string name = lowered(app_name);
  if (name.empty()) return DictationContext::General;
  if (contains_any(name, {"cursor",     "code",     "visual studio code",
                          "zed",        "xcode",    "idea",
                          "pycharm",    "webstorm", "rustrover",
                          "clion",      "goland",   "terminal",
                          "iterm",      "warp",     "alacritty",
                          "kitty",      "ghostty",  "windowsterminal",
                          "powershell", "cmd.exe",  "nvim",
                          "vim"})) {
    return DictationContext::Code;
  }
  if (contains_any(name, {"mail", "outlook", "superhuman", "spark", "thunderbird", "mimestream", "canary"})) {
    return DictationContext::Email;
  }
  if (contains_any(name, {"slack", "teams", "discord", "whatsapp", "telegram", "messages", "signal", "mattermost"})) {
    return DictationContext::Chat;
  }
  if (contains_any(name,
                   {"notion", "obsidian", "word", "winword", "pages", "craft", "bear", "linear", "google docs"})) {
    return DictationContext::Document;
  }
  return DictationContext::General;
}

bool is_browser_call_signature(std::string_view signature_key) {
  static constexpr std::array<std::string_view, 11> kBrowserSignatures = {
      "browser_meeting", "browser_call", "google_meet", "google_chrome", "safari",  "arc",
      "brave",           "edge",         "firefox",     "riverside",     "whereby",
  };
  return std::find(kBrowserSignatures.begin(), kBrowserSignatures.end(), signature_key) != kBrowserSignatures.end();
}

bool signatures_in_same_call_class(std::string_view a, std::string_view b) {
  return a == b || (is_browser_call_signature(a) && is_browser_call_signature(b));
}

bool is_excluded_system_audio_daemon(std::string_view bundle_id, std::string_view process_name) {
  const std::string b = lowered(bundle_id);
  const std::string p = lowered(process_name);
  if (b == "com.orvit.desktop" || p == "orvit-desktop" || p == "orvitdesktop" || p == "orvitdesktop.exe") return true;
  if (b == "ai.fireflies.desktop" || text::contains(p, "fireflies") || text::contains(b, "wispr") ||
      text::contains(p, "wispr flow") || text::contains(p, "superwhisper") || p == "siri") {
    return true;
  }
  static const std::initializer_list<std::string_view> kServices = {
      "com.apple.corespeech",
      "corespeechd",
      "com.apple.siri",
      "sirincservice",
      "assistantd",
      "universalaccessd",
      "accessibility-settings",
      "com.apple.controlcenter",
      "controlcenter",
      "systemsoundserverd",
      "coreaudiod",
      "audiomxd",
      "heard",
      "speechrecognitioncore",
      "dictation",
      "loginwindow",
      "windowserver",
      "audiodg.exe",
      "svchost.exe",
      "runtimebroker.exe",
      "searchhost.exe",
      "jabradirect",
      "jabra",
      "logitune",
      "logioptions",
      "soundsource",
      "audiohijack",
      "eqmac",
      "boom3d",
      "displaylink",
  };
  return (!b.empty() && contains_any(b, kServices)) || (!p.empty() && contains_any(p, kServices));
}

namespace {

AudioClientIdentity known_identity(std::string_view key, std::string_view app, std::string_view provider, bool browser,
                                   bool voice_note) {
  return {std::string(key), std::string(app), std::string(provider), browser, voice_note};
}

// Strips every repetition of `suffix` from the end of `name`.
void strip_trailing(std::string& name, std::string_view suffix) {
  while (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
}

// The name shown for an application the tables do not know.
std::string display_name(std::string_view bundle_id, std::string_view process_name) {
  std::string name(text::trim(process_name));
  if (!name.empty()) {
    strip_trailing(name, ".exe");
    strip_trailing(name, " Helper");
    strip_trailing(name, " (Renderer)");
    return name;
  }
  std::string_view rest = bundle_id;
  if (rest.size() > 1 && rest.ends_with('.')) rest.remove_suffix(1);
  const std::size_t dot = rest.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  return last.empty() ? std::string("Microphone App") : std::string(last);
}

// Each code point of the name: ASCII letters and digits lowered, anything else "_".
std::string derived_signature(std::string_view name) {
  std::string key;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t cp = text::decode_utf8(name, pos);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      key.push_back(static_cast<char>(cp));
    } else if (cp >= 'A' && cp <= 'Z') {
      key.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else {
      key.push_back('_');
    }
  }
  return key.empty() ? std::string("mic_app") : key;
}

}  // namespace

AudioClientIdentity normalize_audio_client_identity(std::string_view bundle_id, std::string_view process_name) {
  const std::string p = lowered(process_name);
  const std::string h = lowered(bundle_id) + " " + p;
  if (text::contains(h, "telegram")) return known_identity("telegram", "Telegram", "Telegram", false, true);
  if (text::contains(h, "whatsapp")) return known_identity("whatsapp", "WhatsApp", "WhatsApp", false, true);
  if (contains_any(h, {"us.zoom", "zoom.us", "cpthost"}) || p == "zoom" || p == "zoom.exe") {
    return known_identity("zoom", "Zoom", "Zoom Meeting", false, false);
  }
  if (contains_any(h, {"microsoft.teams", "msteams", "ms-teams"}) || p == "teams.exe") {
    return known_identity("microsoft_teams", "Microsoft Teams", "Microsoft Teams", false, false);
  }
  if (text::contains(h, "tinyspeck.slack") || p.starts_with("slack")) {
    return known_identity("slack_huddle", "Slack", "Slack Huddle", false, false);
  }
  if (text::contains(h, "hnc.discord") || p.starts_with("discord")) {
    return known_identity("discord_voice", "Discord", "Discord Voice", false, false);
  }
  if (text::contains(h, "facetime") || p == "avconferenced") {
    return known_identity("facetime", "FaceTime", "FaceTime Call", false, false);
  }
  if (contains_any(h, {"webex", "ciscocollab", "atmgr"})) {
    return known_identity("webex", "Cisco Webex", "Cisco Webex", false, false);
  }
  if (text::contains(h, "google.chrome") || text::contains(p, "google chrome") || p == "chrome.exe" || p == "chrome") {
    return known_identity("google_chrome", "Google Chrome", "Google Chrome", true, false);
  }
  if (contains_any(h, {"com.apple.webkit", "com.apple.safari"}) || p == "safari") {
    return known_identity("safari", "Safari", "Safari", true, false);
  }
  if (text::contains(h, "thebrowser.browser") || p == "arc" || p == "arc.exe") {
    return known_identity("arc", "Arc", "Arc Browser", true, false);
  }
  if (text::contains(h, "brave.browser") || text::contains(p, "brave")) {
    return known_identity("brave", "Brave", "Brave Browser", true, false);
  }
  if (text::contains(h, "microsoft.edgemac") || contains_any(p, {"msedge", "microsoft edge"})) {
    return known_identity("edge", "Microsoft Edge", "Microsoft Edge", true, false);
  }
  if (text::contains(h, "org.mozilla") || contains_any(p, {"firefox", "plugin-container"})) {
    return known_identity("firefox", "Firefox", "Firefox", true, false);
  }
  std::string display = display_name(bundle_id, process_name);
  return {derived_signature(display), display, display, false, true};
}

bool matches_excluded_app(const std::vector<std::string>& excluded_apps, const AudioClientIdentity& identity,
                          std::string_view candidate_name) {
  const std::string app = lowered(identity.app_name);
  const std::string candidate = lowered(candidate_name);
  return std::any_of(excluded_apps.begin(), excluded_apps.end(), [&](const std::string& raw) {
    const std::string entry = lowered(raw);
    return !entry.empty() && (text::contains(app, entry) || text::contains(identity.signature_key, entry) ||
                              text::contains(candidate, entry));
  });
}

}  // namespace call_detector

namespace platform {

bool looks_like_meeting_window_title(std::string_view title) {
  const std::string t = text::ascii_lower(title);
  return call_detector::detail::is_google_meet_title(t) ||
         call_detector::detail::contains_any(
             t, {"zoom meeting", "zoom workplace", "microsoft teams", "riverside", "whereby", "cisco webex", "huddle"});
}

}  // namespace platform

}  // namespace orvit
