#include "localui/settings_endpoint.hpp"

#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "native/core/shell_cmd.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::localui {
namespace {

const json* field(const json& body, const char* key) {
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// A JSON integer from 0 to the largest unsigned 64-bit value; none for a negative number, a fraction or any other
// type.
std::optional<std::uint64_t> whole_non_negative(const json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

void apply_call_detection_mode(DesktopConfig& c, const std::string& text) {
  c.call_detection_mode = text == "ask_popup" ? CallDetectionMode::AskPopup
                          : text == "off"     ? CallDetectionMode::Off
                                              : CallDetectionMode::AutoRecord;
  c.call_detection_enabled = c.call_detection_mode != CallDetectionMode::Off;
  c.auto_record_detected_calls = c.call_detection_mode == CallDetectionMode::AutoRecord;
}

std::vector<std::string> trimmed_names(const json& list) {
  std::vector<std::string> names;
  for (const json& item : list) {
    if (!item.is_string()) continue;
    const std::string_view name = text::trim(item.get_ref<const std::string&>());
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

void apply_bool(const json& body, const char* key, bool& target) {
  if (auto value = bool_member(body, key)) target = *value;
}

void apply_trimmed(const json& body, const char* key, std::string& target) {
  if (const auto value = string_member(body, key)) target = std::string(text::trim(*value));
}

void sign_out(DesktopConfig& c) {
  c.session_token.reset();
  c.api_key.reset();
  c.user_email.reset();
  c.user_name.reset();
  c.active_org_id.reset();
}

}  // namespace

ConfigUpdateEffects apply_config_update(DesktopConfig& c, const json& body) {
  ConfigUpdateEffects effects;
  if (const auto mode = string_member(body, "callDetectionMode")) apply_call_detection_mode(c, *mode);
  apply_bool(body, "callDetectionEnabled", c.call_detection_enabled);
  if (auto ms = whole_non_negative(field(body, "detectionConfirmMs"))) {
    c.detection_confirm_ms = config::clamp_detection_confirm_ms(*ms);
  }
  if (const json* apps = field(body, "excludedApps"); apps != nullptr && apps->is_array()) {
    c.excluded_apps = trimmed_names(*apps);
  }
  if (const json* mic = field(body, "preferredMicDevice")) {
    const std::string_view name = mic->is_string() ? text::trim(mic->get_ref<const std::string&>()) : "";
    c.preferred_mic_device = name.empty() ? std::nullopt : std::optional<std::string>(name);
  }
  if (const auto hotkey = string_member(body, "hotkey")) {
    c.hotkey = hotkey_trigger_from_string(*hotkey).value_or(HotkeyTrigger::FnOrRightAlt);
  }
  if (const auto tap = string_member(body, "dictationTapMode")) {
    c.dictation_tap_mode = dictation_tap_mode_from_string(*tap).value_or(DictationTapMode::HoldOrSingleTapLatch);
    effects.tap_mode = c.dictation_tap_mode;
  }
  apply_trimmed(body, "dictationLanguage", c.dictation_language);
  apply_trimmed(body, "dictationStyle", c.dictation_style);
  if (const auto mode = string_member(body, "meetingMode")) {
    c.meeting_mode = *mode;
    c.meeting_mode = std::string(c.effective_meeting_mode());
  }
  apply_bool(body, "stereoDualBusMeetings", c.stereo_dual_bus_meetings);
  apply_bool(body, "showFloatingRecordingBar", c.show_floating_recording_bar);
  effects.show_floating_bar_sent_true = bool_member(body, "showFloatingRecordingBar") == true;
  apply_bool(body, "autoInjectText", c.auto_inject_text);
  apply_bool(body, "saveDictationsToVault", c.save_dictations_to_vault);
  apply_bool(body, "pauseMediaDuringDictation", c.pause_media_during_dictation);
  apply_bool(body, "minimizeToTrayOnClose", c.minimize_to_tray_on_close);
  effects.minimize_to_tray_on_close = bool_member(body, "minimizeToTrayOnClose");
  if (const auto url = string_member(body, "serverUrl")) {
    const std::string_view trimmed = text::trim(*url);
    const auto origin = config::server_origin(trimmed);
    if (origin) {
      // The session belongs to the server that issued it: a new origin gets none, before the URL can be used.
      if (origin != config::server_origin(c.normalized_server_url())) {
        effects.signed_out_server_changed = c.session_token || c.api_key;
        sign_out(c);
      }
      c.server_url = std::string(trimmed);
    }
  }
  return effects;
}

std::optional<std::string_view> refused_server_url(const json& body) {
  const auto url = string_member(body, "serverUrl");
  if (!url) return std::nullopt;
  const std::string_view trimmed = text::trim(*url);
  if (trimmed.empty() || config::server_origin(trimmed)) return std::nullopt;
  return "Server URL must start with http:// or https://";
}

asio::awaitable<HttpResponse> handle_update_config(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const json& body = *request.json_body;
  if (!body.is_object()) co_return json_err(400, "Expected JSON object");
  if (const auto refused = refused_server_url(body)) co_return json_err(400, *refused);
  // One hold of the configuration mutex for the keys and the file, so a reader sees all of an update or none.
  const auto apply = [&body](DesktopConfig& c) { return apply_config_update(c, body); };
  Status saved;
  const ConfigUpdateEffects effects = co_await change_and_save_settings(rt, apply, &saved);
  if (effects.show_floating_bar_sent_true) {
    rt.state->with([](RuntimeMutableState& s) {
      s.recording_banner_dismissed = false;
      s.upload_banner_dismissed = false;
    });
  }
  if (effects.signed_out_server_changed) {
    rt.state->with([](RuntimeMutableState& s) { forget_cached_workspace(s); });
    rt.set_clean_status("Signed out: the server changed", false);
  }
  if (effects.tap_mode) rt.hotkey_fsm->with([&](HotkeyFsm& fsm) { fsm.mode = *effects.tap_mode; });
  if (effects.minimize_to_tray_on_close) {
    platform::macos_imp::dispatch_shell_cmd(
        {platform::macos_imp::ShellCmd::SetMinimizeOnClose{*effects.minimize_to_tray_on_close}});
  }
  rt.sync_overlay_windows_and_broadcast();
  // The change holds for this run all the same; the page shows that it will not outlive it.
  if (!saved) co_return json_err(500, settings_not_saved_text(saved.error()));
  co_return json_ok();
}

}  // namespace orvit::localui
