#include "runtime/config_json.hpp"

#include <utility>

namespace orvit {

namespace {

ordered_json nullable(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Assigns the field read by `reader` when the key is present; returns false (and keeps the error) on a wrong
// value. Keeps the reading of 23 keys one line each.
class FieldReader {
 public:
  explicit FieldReader(const json& object) : object_(object) {}

  template <class Read, class T>
  void read(Read reader, std::string_view key, T& field) {
    if (error_) return;
    auto value = reader(object_, key);
    if (!value) {
      error_ = std::move(value.error());
    } else if (*value) {
      field = std::move(**value);
    }
  }

  void read_nullable(std::string_view key, std::optional<std::string>& field) {
    if (error_) return;
    auto value = json_field::nullable_string(object_, key);
    if (!value) {
      error_ = std::move(value.error());
    } else {
      field = std::move(*value);
    }
  }

  template <class Enum>
  void read_enum(std::string_view key, Enum& field, std::optional<Enum> (*from_string)(std::string_view)) {
    std::optional<std::string> text;
    read(json_field::string, key, text);
    if (error_ || !text) return;
    if (const auto parsed = from_string(*text)) {
      field = *parsed;
    } else {
      error_ = Error("key \"" + std::string(key) + "\" holds an unknown value", ErrorKind::kParse);
    }
  }

  std::optional<Error>& error() { return error_; }

 private:
  const json& object_;
  std::optional<Error> error_;
};

}  // namespace

ordered_json to_json(const DesktopConfig& c) {
  ordered_json out = ordered_json::object();
  out["serverUrl"] = c.server_url;
  out["sessionToken"] = nullable(c.session_token);
  out["apiKey"] = nullable(c.api_key);
  out["userEmail"] = nullable(c.user_email);
  out["userName"] = nullable(c.user_name);
  out["activeOrgId"] = nullable(c.active_org_id);
  out["hotkey"] = to_string(c.hotkey);
  out["dictationTapMode"] = to_string(c.dictation_tap_mode);
  out["dictationLanguage"] = c.dictation_language;
  out["dictationStyle"] = c.dictation_style;
  out["saveDictationsToVault"] = c.save_dictations_to_vault;
  out["callDetectionEnabled"] = c.call_detection_enabled;
  out["callDetectionMode"] = to_string(c.call_detection_mode);
  out["autoRecordDetectedCalls"] = c.auto_record_detected_calls;
  out["detectionConfirmMs"] = c.detection_confirm_ms;
  out["excludedApps"] = c.excluded_apps;
  out["preferredMicDevice"] = nullable(c.preferred_mic_device);
  out["meetingMode"] = c.meeting_mode;
  out["stereoDualBusMeetings"] = c.stereo_dual_bus_meetings;
  out["showFloatingRecordingBar"] = c.show_floating_recording_bar;
  out["autoInjectText"] = c.auto_inject_text;
  out["pauseMediaDuringDictation"] = c.pause_media_during_dictation;
  out["minimizeToTrayOnClose"] = c.minimize_to_tray_on_close;
  return out;
}

json to_ui_json(const DesktopConfig& config) {
  json out = to_json(config);
  out.erase("sessionToken");
  out.erase("apiKey");
  return out;
}

Result<DesktopConfig> desktop_config_from_json(const json& object) {
  if (!object.is_object()) return fail("settings are not a JSON object", ErrorKind::kParse);
  DesktopConfig c;
  FieldReader r(object);
  r.read(json_field::string, "serverUrl", c.server_url);
  r.read_nullable("sessionToken", c.session_token);
  r.read_nullable("apiKey", c.api_key);
  r.read_nullable("userEmail", c.user_email);
  r.read_nullable("userName", c.user_name);
  r.read_nullable("activeOrgId", c.active_org_id);
  r.read_enum("hotkey", c.hotkey, hotkey_trigger_from_string);
  r.read_enum("dictationTapMode", c.dictation_tap_mode, dictation_tap_mode_from_string);
  r.read(json_field::string, "dictationLanguage", c.dictation_language);
  r.read(json_field::string, "dictationStyle", c.dictation_style);
  r.read(json_field::boolean, "saveDictationsToVault", c.save_dictations_to_vault);
  r.read(json_field::boolean, "callDetectionEnabled", c.call_detection_enabled);
  r.read_enum("callDetectionMode", c.call_detection_mode, call_detection_mode_from_string);
  r.read(json_field::boolean, "autoRecordDetectedCalls", c.auto_record_detected_calls);
  r.read(json_field::u64, "detectionConfirmMs", c.detection_confirm_ms);
  r.read(json_field::string_array, "excludedApps", c.excluded_apps);
  r.read_nullable("preferredMicDevice", c.preferred_mic_device);
  r.read(json_field::string, "meetingMode", c.meeting_mode);
  r.read(json_field::boolean, "stereoDualBusMeetings", c.stereo_dual_bus_meetings);
  r.read(json_field::boolean, "showFloatingRecordingBar", c.show_floating_recording_bar);
  r.read(json_field::boolean, "autoInjectText", c.auto_inject_text);
  r.read(json_field::boolean, "pauseMediaDuringDictation", c.pause_media_during_dictation);
  r.read(json_field::boolean, "minimizeToTrayOnClose", c.minimize_to_tray_on_close);
  if (r.error()) return fail(std::move(*r.error()));
  return c;
}

}  // namespace orvit
