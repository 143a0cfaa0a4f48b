#pragma once
// The core's thin wrappers over the native services: text to C strings, results to core types. Nothing here
// reports an error; invalid input or an unavailable service simply does nothing or answers "not granted".

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

struct orvit_macos_saved_clipboard;

namespace orvit::platform::macos_imp {

// The permission summary the state snapshot, the permission endpoints and the recording starts read.
struct PermissionsStatus {
  std::string microphone;     // "not_determined", "granted" or "denied"
  std::string system_audio;   // "ready" or "needs_permission"
  std::string accessibility;  // "granted", else "wayland", "no_display" or "needs_permission"
  std::string platform;       // "linux"

  friend bool operator==(const PermissionsStatus&, const PermissionsStatus&) = default;
};

// {"microphone", "systemAudio", "accessibility", "platform"} in this order.
nlohmann::ordered_json to_json(const PermissionsStatus& status);

// Opens the URL with the desktop's default handler. A text holding a NUL byte does nothing. Blocks while the
// handler starts: call it from a blocking task, not a runtime worker. True when the handler was started.
bool open_external_url(std::string_view url) noexcept;

// Opens the desktop settings for the kind ("microphone", "accessibility", "screen", "system_audio", other). A text
// holding a NUL byte does nothing. Blocks while the settings program starts. True when one was started.
bool open_privacy_pane(std::string_view kind) noexcept;

// The summary's system-audio state alone, "ready" or "needs_permission". Returns at once.
std::string system_audio_permission() noexcept;

// Reads the three permission states. Blocks for one round trip to the display server.
PermissionsStatus query_permissions() noexcept;

// Posts a desktop notification; either text holding a NUL byte posts nothing. Returns at once.
void post_native_notification(std::string_view title, std::string_view body) noexcept;

// Pastes into the focused window by posting Ctrl+V. Posts nothing and returns false when the program may not post
// key events; also false when the key events could not be made or posted (the caller then knows the text was not
// pasted). Blocks for a few round trips to the display server.
bool synthesize_paste_shortcut() noexcept;

// Waits until the user holds no modifier key, for at most `limit`; true when none is held (at once without an
// input feed). Blocks: call it from a blocking task, not a runtime worker.
bool wait_modifiers_released(std::chrono::milliseconds limit) noexcept;

// Resumes the media that a dictation paused: Play to exactly the MPRIS players the pause paused, or, when the pause
// went through no MPRIS player, the media Play/Pause key. Call it only when something was paused. Blocks for bus
// and display-server round trips: call it from a blocking task.
void resume_paused_media() noexcept;

// The clipboard's text; none when it holds no text, its owner did not answer in time, or there is no clipboard
// (no X11 display, a Wayland session). Blocks while the shell's loop reads it (up to the owner's 500 ms): call it
// from a blocking task, not a runtime worker.
std::optional<std::string> read_clipboard_text() noexcept;

// Puts the text on the clipboard; false when there is no clipboard or the text holds a NUL byte or is not valid
// UTF-8. Blocks while the shell's loop sets it.
bool write_clipboard_text(std::string_view text) noexcept;

// The clipboard's whole content (every form its owner offers: text, rich text, an image, files), saved before a
// paste and offered again after it. Move-only; frees the saved copy when dropped.
class SavedClipboard {
 public:
  // Saves it: none when the clipboard holds nothing, its owner did not answer in time, or there is no clipboard.
  // It keeps at most 16 MiB of forms (identical bytes counted once); a form that does not fit is left out. Blocks like
  // read_clipboard_text.
  static std::optional<SavedClipboard> save() noexcept;
  // Offers the saved content on the clipboard again; false when there is no clipboard. Blocks like
  // write_clipboard_text.
  bool restore() const noexcept;

 private:
  struct Free {
    void operator()(orvit_macos_saved_clipboard* saved) const noexcept;
  };
  explicit SavedClipboard(orvit_macos_saved_clipboard* saved) : saved_(saved) {}
  std::unique_ptr<orvit_macos_saved_clipboard, Free> saved_;
};

// Linux keeps no per-application accessibility grant, so there is nothing to reset.
void reset_accessibility_permission() noexcept;

}  // namespace orvit::platform::macos_imp
