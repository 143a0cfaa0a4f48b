#pragma once
// The persisted settings ("config.json" in the data directory) and the small helpers every subsystem reads them
// through. `DesktopConfig` is a plain value: the runtime keeps one behind its configuration mutex, callers copy
// what they need under that mutex and use the copy outside it. Nothing here takes a lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "detect/hotkey_fsm.hpp"  // DictationTapMode

namespace orvit {

// Which input triggers dictation. Stored as "fn_or_right_alt", "chord_space", "mouse_side_button".
enum class HotkeyTrigger { FnOrRightAlt, ChordSpace, MouseSideButton };
// What a detected call leads to. Stored as "auto_record", "ask_popup", "off".
enum class CallDetectionMode { AutoRecord, AskPopup, Off };

// The stored strings, and their exact (case-sensitive, untrimmed) reverse; an unknown string gives nullopt.
std::string_view to_string(HotkeyTrigger value);
std::string_view to_string(DictationTapMode value);
std::string_view to_string(CallDetectionMode value);
std::optional<HotkeyTrigger> hotkey_trigger_from_string(std::string_view text);
std::optional<DictationTapMode> dictation_tap_mode_from_string(std::string_view text);
std::optional<CallDetectionMode> call_detection_mode_from_string(std::string_view text);

// What the pages show for the hotkey setting: "Right Alt", "Ctrl + Alt + Space", "Mouse Side Button (Mouse4)".
std::string_view display_label(HotkeyTrigger value);

namespace config {

// The defaults of "serverUrl", "dictationLanguage", "dictationStyle" and "meetingMode".
constexpr std::string_view default_server_url() { return "https://cloud.orvit.example"; }
constexpr std::string_view default_language() { return "auto"; }
constexpr std::string_view default_style() { return "clean"; }
constexpr std::string_view default_meeting_mode() { return "flagship"; }

// "detectionConfirmMs" always lies in this range once loaded or set.
inline constexpr std::uint64_t kMinDetectionConfirmMs = 500;
inline constexpr std::uint64_t kMaxDetectionConfirmMs = 30000;
constexpr std::uint64_t clamp_detection_confirm_ms(std::uint64_t ms) {
  return ms < kMinDetectionConfirmMs   ? kMinDetectionConfirmMs
         : ms > kMaxDetectionConfirmMs ? kMaxDetectionConfirmMs
                                       : ms;
}

// The origin of a server URL, "{scheme}://{host}:{port}" with the host lower-cased and the scheme's default port
// filled in, for an "http://" or "https://" URL (exact, as normalized_server_url() reads it) with a host. None for
// any other text: such a URL is never stored as the server.
std::optional<std::string> server_origin(std::string_view url);

}  // namespace config

// The whole set of settings. A value-initialized `DesktopConfig{}` holds the defaults. Fields are listed in the
// order of the keys in "config.json" (the JSON key is in the comment).
struct DesktopConfig {
  std::string server_url{config::default_server_url()};  // "serverUrl"; read through normalized_server_url()
  std::optional<std::string> session_token;              // "sessionToken"; a secret, never shown or logged
  std::optional<std::string> api_key;                    // "apiKey"; a secret, wins over the session token
  std::optional<std::string> user_email;                 // "userEmail"
  std::optional<std::string> user_name;                  // "userName"
  std::optional<std::string> active_org_id;              // "activeOrgId"
  HotkeyTrigger hotkey = HotkeyTrigger::FnOrRightAlt;    // "hotkey"
  DictationTapMode dictation_tap_mode = DictationTapMode::HoldOrSingleTapLatch;  // "dictationTapMode"
  std::string dictation_language{config::default_language()};                    // "dictationLanguage"
  std::string dictation_style{config::default_style()};                          // "dictationStyle"
  bool save_dictations_to_vault = false;                                         // "saveDictationsToVault"
  bool call_detection_enabled = true;                                            // "callDetectionEnabled"
  CallDetectionMode call_detection_mode = CallDetectionMode::AutoRecord;         // "callDetectionMode"
  bool auto_record_detected_calls = true;           // "autoRecordDetectedCalls"; mirrors the mode, nothing acts on it
  std::uint64_t detection_confirm_ms = 1500;        // "detectionConfirmMs"; 500..30000
  std::vector<std::string> excluded_apps;           // "excludedApps"; read through is_app_excluded()
  std::optional<std::string> preferred_mic_device;  // "preferredMicDevice"; none = system default
  std::string meeting_mode{config::default_meeting_mode()};  // "meetingMode"; read through effective_meeting_mode()
  bool stereo_dual_bus_meetings = true;                      // "stereoDualBusMeetings"
  bool show_floating_recording_bar = true;                   // "showFloatingRecordingBar"
  bool auto_inject_text = true;                              // "autoInjectText"
  bool pause_media_during_dictation = false;                 // "pauseMediaDuringDictation"
  bool minimize_to_tray_on_close = true;                     // "minimizeToTrayOnClose"

  bool operator==(const DesktopConfig&) const = default;

  // The data directory: `ORVIT_DESKTOP_HOME` (trimmed) when set and not blank; else `HOME` (or, when that is
  // unset or not UTF-8, `USERPROFILE`) joined with ".orvit-desktop" when not blank; else "orvit-desktop" in the
  // temporary directory. Never fails and creates nothing; start-up creates it with prepare_data_dir().
  static std::filesystem::path default_data_dir();

  // Reads "config.json" in `dir`. Never fails: a missing, unreadable or malformed file (not JSON, a key twice, a
  // wrong type, null where not allowed, an unknown enumeration string, a "detectionConfirmMs" that is not a whole
  // number in 0..2^64-1) gives the complete defaults. Absent keys take their defaults; unknown keys are ignored.
  // "detectionConfirmMs" is clamped into 500..30000. Blocking file I/O (small).
  static DesktopConfig load_from_dir(const std::filesystem::path& dir);

  // Writes "config.json" in `dir` (created with its parents) atomically: an owner-only temporary
  // "config.{uuid}.tmp" is written and synced, renamed over the file, and the directory synced. A temporary left
  // by a failed step stays. Errors: "Failed creating config dir {dir}", or the failed file step. Blocking.
  Status save_to_dir(const std::filesystem::path& dir) const;

  // "serverUrl" trimmed and without trailing "/"; blank gives the default; "https://" is put in front unless it
  // starts with "https://" or "http://" (case-sensitive). Never ends with "/".
  std::string normalized_server_url() const;

  // The trimmed API key when not blank, else the trimmed session token when not blank, else none. The view points
  // into this value: keep the configuration alive while using it.
  std::optional<std::string_view> bearer_credential() const;
  bool is_authenticated() const { return bearer_credential().has_value(); }

  // "ultra" when the trimmed mode is "ultra", "ultimate", "2x" or "3x" in any ASCII case, else "flagship".
  std::string_view effective_meeting_mode() const;

  // Whether an application (by name) is never treated as a call: trimmed, ASCII-lower-cased, it contains a
  // non-blank entry of "excludedApps" (treated the same way) or is contained in one. A blank name never is.
  bool is_app_excluded(std::string_view app_name) const;
};

}  // namespace orvit
