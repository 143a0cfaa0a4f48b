#pragma once
// Call signal evaluation: from one EnvironmentSnapshot, whether a call or meeting is going on right now and which
// one. Stateless; confirmation over time and snoozes are CallDetector's (detect/call_confirmation.hpp), the
// keep-alive of a recorded call is the meeting monitor loop's.
//
// Name comparisons trim white space and lower ASCII letters only ("lowered"); substring tests are byte-exact on
// the lowered text. Every function is pure and may run on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "detect/environment_snapshot.hpp"

namespace orvit {

// A call found in a snapshot. Field order is the JSON key order of the state snapshot's "detectedCall".
struct DetectedCall {
  std::string signature_key;    // "signatureKey": stable lowercase id of the call kind ("zoom", "google_meet", ...)
  std::string provider_name;    // "providerName": what the call is ("Zoom Meeting", "Slack Huddle", ...)
  std::string app_name;         // "appName": the application that carries it
  std::string suggested_title;  // "suggestedTitle"
  std::string source_signal;    // "sourceSignal": the rule that found it
  bool is_voice_note_candidate = false;  // "isVoiceNoteCandidate"

  bool operator==(const DetectedCall&) const = default;
};

ordered_json to_json(const DetectedCall& call);

// What an audio-using process is, for call detection.
struct AudioClientIdentity {
  std::string signature_key;
  std::string app_name;
  std::string provider_name;
  bool is_browser = false;
  bool is_voice_note_candidate = false;

  bool operator==(const AudioClientIdentity&) const = default;
};

// The kind of the frontmost application, sent as the dictation context hint.
enum class DictationContext : std::uint8_t { General = 0, Code = 1, Email = 2, Chat = 3, Document = 4 };

// "general", "code", "email", "chat", "document".
std::string_view to_string(DictationContext context);

namespace call_detector {

struct KnownCallApp {
  std::vector<std::string_view> keywords;  // lowercase substrings of an application name
  std::string_view signature_key;
  std::string_view provider_name;
  std::string_view app_name;
  bool voice_note_candidate = false;
};

// The applications the microphone-only rule recognises by name, in table order; the last row is the browsers.
extern const std::array<KnownCallApp, 9> KNOWN_CALL_APPS;

// The detection cascade: the first rule that yields a call whose application is not excluded by `excluded_apps`
// (the user's "excludedApps") gives it; none when no rule does.
std::optional<DetectedCall> evaluate_call_signals_with_exclusions(const EnvironmentSnapshot& snapshot,
                                                                  const std::vector<std::string>& excluded_apps);
std::optional<DetectedCall> evaluate_call_signals(const EnvironmentSnapshot& snapshot);

// Whether the snapshot still shows signs of the call with signature `signature_key` (ignores exclusions).
bool is_detected_session_still_alive(const EnvironmentSnapshot& snapshot, std::string_view signature_key);

DictationContext classify_foreground_app(std::string_view app_name);

// Signatures of calls that run in a web browser ("browser_meeting", "google_meet", ...); exact match.
bool is_browser_call_signature(std::string_view signature_key);
// Equal keys, or two browser signatures.
bool signatures_in_same_call_class(std::string_view a, std::string_view b);

// This program, dictation and assistant tools, the system's speech and audio services, device utilities.
bool is_excluded_system_audio_daemon(std::string_view bundle_id, std::string_view process_name);

AudioClientIdentity normalize_audio_client_identity(std::string_view bundle_id, std::string_view process_name);

// Whether a non-blank entry of `excluded_apps` (lowered) is contained in the identity's lowered app name, in its
// signature key, or in the lowered `candidate_name`.
bool matches_excluded_app(const std::vector<std::string>& excluded_apps, const AudioClientIdentity& identity,
                          std::string_view candidate_name);

// Trimmed, ASCII letters lowered.
std::string lowered(std::string_view text);

}  // namespace call_detector

namespace platform {

// Whether a window title (ASCII letters lowered, not trimmed) names a meeting: "meet.google.com", a "meet - "
// start, "google meet", "zoom meeting", "zoom workplace", "microsoft teams", "riverside", "whereby", "cisco webex"
// or "huddle".
bool looks_like_meeting_window_title(std::string_view title);

}  // namespace platform

}  // namespace orvit
