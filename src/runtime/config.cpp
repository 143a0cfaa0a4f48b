#include "runtime/config.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "runtime/config_json.hpp"

namespace orvit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigFileName = "config.json";

// The stored strings, indexed by the enumerator's value.
constexpr std::array<std::string_view, 3> kHotkeyNames = {"fn_or_right_alt", "chord_space", "mouse_side_button"};
constexpr std::array<std::string_view, 3> kHotkeyLabels = {"Right Alt", "Ctrl + Alt + Space",
                                                           "Mouse Side Button (Mouse4)"};
constexpr std::array<std::string_view, 3> kTapModeNames = {"hold_or_single_tap_latch", "hold_and_double_tap",
                                                           "hold_only"};
constexpr std::array<std::string_view, 3> kCallModeNames = {"auto_record", "ask_popup", "off"};

template <class Enum>
std::optional<Enum> find_name(const std::array<std::string_view, 3>& names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// The trimmed text when it is not blank.
std::optional<std::string_view> non_blank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::string_view to_string(HotkeyTrigger value) { return kHotkeyNames.at(static_cast<std::size_t>(value)); }
std::string_view to_string(DictationTapMode value) { return kTapModeNames.at(static_cast<std::size_t>(value)); }
std::string_view to_string(CallDetectionMode value) { return kCallModeNames.at(static_cast<std::size_t>(value)); }
std::string_view display_label(HotkeyTrigger value) { return kHotkeyLabels.at(static_cast<std::size_t>(value)); }

std::optional<HotkeyTrigger> hotkey_trigger_from_string(std::string_view text) {
  return find_name<HotkeyTrigger>(kHotkeyNames, text);
}
std::optional<DictationTapMode> dictation_tap_mode_from_string(std::string_view text) {
  return find_name<DictationTapMode>(kTapModeNames, text);
}
std::optional<CallDetectionMode> call_detection_mode_from_string(std::string_view text) {
  return find_name<CallDetectionMode>(kCallModeNames, text);
}

DesktopConfig DesktopConfig::load_from_dir(const fs::path& dir) {
  DesktopConfig config;
  if (auto text = files::read_own_file(dir / kConfigFileName)) {
    if (auto parsed = parse_json_strict(*text)) {
      if (auto read = desktop_config_from_json(*parsed)) config = std::move(*read);
    }
  }
  config.detection_confirm_ms = config::clamp_detection_confirm_ms(config.detection_confirm_ms);
  return config;
}

Status DesktopConfig::save_to_dir(const fs::path& dir) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message(), ErrorKind::kIo).context("Failed creating config dir " + dir.string()));
  auto saved = files::replace_atomically(dir / kConfigFileName, dump_pretty(to_json(*this)), "config");
  // Shown to the user: the file and the system's reason, not the temporary's path.
  if (!saved) {
    const std::string reason = saved.error().chain().back();
    return fail(
        std::move(saved.error()).context("Failed writing " + std::string(kConfigFileName) + " (" + reason + ")"));
  }
  return {};
}

std::optional<std::string> config::server_origin(std::string_view url) {
  const bool https = url.starts_with("https://");
  if (!https && !url.starts_with("http://")) return std::nullopt;
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  const std::string port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                           : https                                       ? "443"
                                                                         : "80";
  return std::string(https ? "https" : "http") + "://" + text::ascii_lower(parsed->encoded_host()) + ":" + port;
}

std::string DesktopConfig::normalized_server_url() const {
  std::string_view url = text::trim(server_url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return std::string(config::default_server_url());
  if (url.starts_with("https://") || url.starts_with("http://")) return std::string(url);
  return "https://" + std::string(url);
}

std::optional<std::string_view> DesktopConfig::bearer_credential() const {
  if (auto key = non_blank(api_key)) return key;
  return non_blank(session_token);
}

std::string_view DesktopConfig::effective_meeting_mode() const {
  const std::string_view mode = text::trim(meeting_mode);
  for (const std::string_view ultra : {"ultra", "ultimate", "2x", "3x"}) {
    if (text::iequals_ascii(mode, ultra)) return "ultra";
  }
  return "flagship";
}

bool DesktopConfig::is_app_excluded(std::string_view app_name) const {
  const std::string probe = text::ascii_lower(text::trim(app_name));
  if (probe.empty()) return false;
  for (const auto& entry : excluded_apps) {
    const std::string needle = text::ascii_lower(text::trim(entry));
    if (needle.empty()) continue;
    if (probe.find(needle) != std::string::npos || needle.find(probe) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvit
