#include "native/linux/probe_aliases.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "common/text.hpp"

namespace orvit::native_linux {
namespace {

struct Alias {
  std::string_view name;  // lowercase
  AppIdentity identity;
};

constexpr AppIdentity kZoom{"us.zoom.xos", "zoom.us"};
constexpr AppIdentity kTeams{"com.microsoft.teams2", "Microsoft Teams"};
constexpr AppIdentity kSlack{"com.tinyspeck.slackmacgap", "Slack"};
constexpr AppIdentity kDiscord{"com.hnc.Discord", "Discord"};
constexpr AppIdentity kTelegram{"ru.keepcoder.Telegram", "Telegram"};
constexpr AppIdentity kWebex{"Cisco-Systems.Spark", "Webex"};
constexpr AppIdentity kChrome{"com.google.Chrome", "Google Chrome"};
constexpr AppIdentity kChromium{"com.google.Chrome", "Chromium"};
constexpr AppIdentity kFirefox{"org.mozilla.firefox", "Firefox"};
constexpr AppIdentity kEdge{"com.microsoft.edgemac", "Microsoft Edge"};
constexpr AppIdentity kBrave{"com.brave.Browser", "Brave Browser"};

// Binary names, WM_CLASS values (instance and class) and desktop or Flatpak ids, lowercase.
constexpr std::array kAliases = {
    Alias{"zoom", kZoom},
    Alias{"zoom.real", kZoom},
    Alias{"zoom-bin", kZoom},
    Alias{"zoomwebinar", kZoom},
    Alias{"us.zoom.zoom", kZoom},
    Alias{"teams-for-linux", kTeams},
    Alias{"teams", kTeams},
    Alias{"microsoft teams - preview", kTeams},
    Alias{"com.github.ismaelmartinez.teams_for_linux", kTeams},
    Alias{"slack", kSlack},
    Alias{"com.slack.slack", kSlack},
    Alias{"discord", kDiscord},
    Alias{"discordptb", kDiscord},
    Alias{"discordcanary", kDiscord},
    Alias{"com.discordapp.discord", kDiscord},
    Alias{"telegram-desktop", kTelegram},
    Alias{"telegram", kTelegram},
    Alias{"telegramdesktop", kTelegram},
    Alias{"org.telegram.desktop", kTelegram},
    Alias{"ciscocollabhost", kWebex},
    Alias{"webex", kWebex},
    Alias{"com.webex.meetings", kWebex},
    Alias{"google-chrome", kChrome},
    Alias{"google-chrome-stable", kChrome},
    Alias{"google-chrome-beta", kChrome},
    Alias{"google-chrome-unstable", kChrome},
    Alias{"chrome", kChrome},
    Alias{"com.google.chrome", kChrome},
    Alias{"chromium", kChromium},
    Alias{"chromium-browser", kChromium},
    Alias{"org.chromium.chromium", kChromium},
    Alias{"firefox", kFirefox},
    Alias{"firefox-esr", kFirefox},
    Alias{"firefox-bin", kFirefox},
    Alias{"org.mozilla.firefox", kFirefox},
    Alias{"msedge", kEdge},
    Alias{"microsoft-edge", kEdge},
    Alias{"microsoft-edge-stable", kEdge},
    Alias{"microsoft-edge-beta", kEdge},
    Alias{"microsoft-edge-dev", kEdge},
    Alias{"com.microsoft.edge", kEdge},
    Alias{"brave", kBrave},
    Alias{"brave-browser", kBrave},
    Alias{"brave-browser-stable", kBrave},
    Alias{"com.brave.browser", kBrave},
};

constexpr std::array<std::string_view, 17> kSoundTools = {
    "pipewire",
    "pipewire-pulse",
    "wireplumber",
    "pulseaudio",
    "pavucontrol",
    "org.pulseaudio.pavucontrol",
    "pwvucontrol",
    "com.saivert.pwvucontrol",
    "gnome-control-center",
    "org.gnome.settings",
    "systemsettings",
    "org.kde.systemsettings",
    "easyeffects",
    "com.github.wwmm.easyeffects",
    "speech-dispatcher",
    "orca",
    "org.gnome.orca",
};

// Lowered file name of a binary path or id, without a ".desktop" suffix.
std::string key_of(std::string_view name) {
  std::string key = text::ascii_lower(text::trim(name));
  if (const auto slash = key.rfind('/'); slash != std::string::npos) key.erase(0, slash + 1);
  if (key.ends_with(".desktop")) key.resize(key.size() - 8);
  return key;
}

}  // namespace

std::optional<AppIdentity> alias_for(std::string_view name) {
  const std::string key = key_of(name);
  const auto found = std::find_if(kAliases.begin(), kAliases.end(), [&](const Alias& a) { return a.name == key; });
  if (found == kAliases.end()) return std::nullopt;
  return found->identity;
}

bool is_sound_tool(std::string_view name) {
  const std::string key = key_of(name);
  // speech-dispatcher runs one sd_* module per voice engine (sd_espeak-ng, sd_dummy, ...).
  if (key.starts_with("sd_")) return true;
  return std::find(kSoundTools.begin(), kSoundTools.end(), key) != kSoundTools.end();
}

}  // namespace orvit::native_linux
