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
};

}  // namespace orvit::cloud
