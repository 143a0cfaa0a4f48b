#include "native/core/platform_services.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/desktop_session.hpp"
#include "common/version.hpp"
#include "orvit_native.h"

namespace orvit::platform::macos_imp {
namespace {

// The text as a C string, or nothing when it holds a NUL byte (the C side would see a shorter text).
std::optional<std::string> to_c_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

struct NativeStringFree {
  void operator()(char* text) const noexcept { orvit_macos_free_cstring(text); }
};

std::string microphone_text(std::int32_t code) {
  switch (code) {
    case 0:
      return "not_determined";
    case 1:
      return "granted";
    default:
      return "denied";
  }
}

// What stands for the Accessibility trust: "granted" when the X server takes global input watching and synthetic
// keys; otherwise why not, so the settings can say it ("wayland", "no_display", or "needs_permission" for an X
// server without the extensions).
std::string input_access_text(bool trusted) {
  if (trusted) return "granted";
  if (desktop_session::is_wayland()) return "wayland";
  if (!desktop_session::has_x_display()) return "no_display";
  return "needs_permission";
}

}  // namespace

nlohmann::ordered_json to_json(const PermissionsStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["microphone"] = status.microphone;
  out["systemAudio"] = status.system_audio;
  out["accessibility"] = status.accessibility;
  out["platform"] = status.platform;
  return out;
}

bool open_external_url(std::string_view url) noexcept {
  try {
    if (auto c = to_c_string(url)) return orvit_macos_open_url(c->c_str());
  } catch (...) {
  }
  return false;
}

bool open_privacy_pane(std::string_view kind) noexcept {
  try {
    if (auto c = to_c_string(kind)) return orvit_macos_open_privacy_pane(c->c_str());
  } catch (...) {
  }
  return false;
}

std::string system_audio_permission() noexcept {
  try {
    return orvit_macos_system_audio_status() == 1 ? "ready" : "needs_permission";
  } catch (...) {
    return {};
  }
}

PermissionsStatus query_permissions() noexcept {
  PermissionsStatus status;
  try {
    status.microphone = microphone_text(orvit_macos_mic_auth_status());
    status.system_audio = system_audio_permission();
    status.accessibility = input_access_text(orvit_macos_accessibility_trusted(false));
    status.platform = kPlatformName;
  } catch (...) {
  }
  return status;
}

void post_native_notification(std::string_view title, std::string_view body) noexcept {
  try {
    auto c_title = to_c_string(title);
    auto c_body = to_c_string(body);
    if (c_title && c_body) (void)orvit_macos_post_notification(c_title->c_str(), c_body->c_str());
  } catch (...) {
  }
}

bool synthesize_paste_shortcut() noexcept {
  if (!orvit_macos_accessibility_trusted(false)) return false;
  return orvit_macos_post_paste_shortcut();
}

bool wait_modifiers_released(std::chrono::milliseconds limit) noexcept {
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, UINT32_MAX);
  return orvit_macos_wait_modifiers_released(static_cast<std::uint32_t>(ms));
}

void resume_paused_media() noexcept {
  if (!orvit_macos_resume_paused_media_players()) orvit_macos_send_media_play_pause();
}

std::optional<std::string> read_clipboard_text() noexcept {
  try {
    const std::unique_ptr<char, NativeStringFree> text(orvit_macos_read_clipboard_text());
    if (!text) return std::nullopt;
    return std::string(text.get());
  } catch (...) {
    return std::nullopt;
  }
}

bool write_clipboard_text(std::string_view text) noexcept {
  try {
    auto c = to_c_string(text);
    return c && orvit_macos_write_clipboard_text(c->c_str());
  } catch (...) {
    return false;
  }
}

std::optional<SavedClipboard> SavedClipboard::save() noexcept {
  orvit_macos_saved_clipboard* saved = orvit_macos_save_clipboard();
  if (saved == nullptr) return std::nullopt;
  return SavedClipboard(saved);
}

bool SavedClipboard::restore() const noexcept { return orvit_macos_restore_clipboard(saved_.get()); }

void SavedClipboard::Free::operator()(orvit_macos_saved_clipboard* saved) const noexcept {
  orvit_macos_free_saved_clipboard(saved);
}

void reset_accessibility_permission() noexcept {}

}  // namespace orvit::platform::macos_imp
