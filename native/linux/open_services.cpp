// Opening URLs and settings. URLs go to the desktop's default handler through GIO; settings programs are started
// with an argument vector, never through a shell.

#include <gio/gio.h>

#include <array>
#include <memory>
#include <string_view>

#include "native/linux/url_check.hpp"
#include "orvit_native.h"

namespace {

struct GFreeDeleter {
  void operator()(gchar* p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// One way to open a settings page: a program looked up in PATH and its argument (null for none).
struct SettingsCommand {
  const char* program;
  const char* arg;
};

// Where the desktop keeps what the kind is about. Linux gates neither the microphone nor screen or system audio per
// application, so those kinds open the sound settings; the others open the settings program's start page.
constexpr std::array<SettingsCommand, 3> kSoundSettings{{
    {"gnome-control-center", "sound"},
    {"systemsettings", "kcm_pulseaudio"},
    {"pavucontrol", nullptr},
}};
constexpr std::array<SettingsCommand, 2> kGeneralSettings{{
    {"gnome-control-center", nullptr},
    {"systemsettings", nullptr},
}};

bool is_sound_kind(std::string_view kind) { return kind == "microphone" || kind == "screen" || kind == "system_audio"; }

// Starts the first command whose program is installed. The child is detached (GLib reaps it); its output goes
// nowhere. True when a program was started.
template <std::size_t N>
bool spawn_first_available(const std::array<SettingsCommand, N>& commands) {
  for (const auto& command : commands) {
    GCharPtr path(g_find_program_in_path(command.program));
    if (!path) continue;
    // GLib's argument vector is not const-qualified but is only read.
    std::array<gchar*, 3> argv{path.get(), const_cast<gchar*>(command.arg), nullptr};
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    const bool started = g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    if (started) return true;
  }
  return false;
}

}  // namespace

extern "C" {

bool orvit_macos_open_url(const char* url) noexcept {
  if (!orvit::native_linux::is_well_formed_url(url)) return false;
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(url, nullptr, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  return launched;
}

bool orvit_macos_open_privacy_pane(const char* kind) noexcept {
  if (kind == nullptr) return false;
  try {
    return is_sound_kind(kind) ? spawn_first_available(kSoundSettings) : spawn_first_available(kGeneralSettings);
  } catch (...) {
    return false;
  }
}

}  // extern "C"
