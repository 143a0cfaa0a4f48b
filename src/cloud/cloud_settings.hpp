#pragma once
// The settings a cloud call reads. The caller copies them out of the configuration (under the settings mutex) for
// each call, so a sign-in, sign-out, workspace switch or server change takes effect with the next request and no
// lock is held across one.

#include <optional>
#include <string>

namespace orvit::cloud {

struct CloudSettings {
  // The normalized server URL (scheme present). Trailing "/" and surrounding blanks are dropped again when URLs are
  // built, so a raw value also works.
  std::string server_url;
  // The bearer credential: the trimmed API key when set, else the trimmed session token; none when signed out.
  std::optional<std::string> bearer;
  // "activeOrgId" as stored; trimmed and compared with "personal" where a request is scoped.
  std::optional<std::string> active_org_id;
  // "dictationLanguage", "dictationStyle" and "saveDictationsToVault" as stored.
  std::string dictation_language = "auto";
  std::string dictation_style = "clean";
  bool save_dictations_to_vault = false;
  // `DesktopConfig::effective_meeting_mode`: "flagship" or "ultra".
  std::string meeting_mode = "flagship";
};

// The cloud slice of a DesktopConfig (a template, so this library need not link the runtime that holds the
// client). Call with the configuration copied or locked; the result owns its texts.
template <class Config>
CloudSettings cloud_settings_from(const Config& config) {
  CloudSettings settings;
  settings.server_url = config.normalized_server_url();
  if (auto bearer = config.bearer_credential()) settings.bearer = std::string(*bearer);
  settings.active_org_id = config.active_org_id;
  settings.dictation_language = config.dictation_language;
  settings.dictation_style = config.dictation_style;
  settings.save_dictations_to_vault = config.save_dictations_to_vault;
  settings.meeting_mode = std::string(config.effective_meeting_mode());
  return settings;
}

}  // namespace orvit::cloud
