#pragma once
// The fake native layer. It implements every function of orvit_native.h: each call is recorded, in order, as one
// line of text, and the services answer from fixtures. Thread-safe. orvit_macos_run_app_shell records its call and
// returns at once. The two take_* flag polls answer from the fixtures without being recorded (the monitor loop
// calls them every tick). Tests reach the core's callbacks through the emit_* functions, as the shell's main thread
// would.
//
// Recorded lines look like: show_main_window(), set_banner_visible(true, 296, 54), set_menubar_badge("REC"),
// set_menubar_badge(null), open_url("https://x"), post_notification("T", "B"), accessibility_trusted(false),
// read_clipboard_text(), write_clipboard_text("text"), wait_modifiers_released(1000),
// pause_playing_media_players(), resume_paused_media_players().

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvit::fake_native {

struct Fixtures {
  std::int32_t mic_auth_status = 1;
  bool accessibility_trusted = true;
  std::int32_t system_audio_status = 1;
  bool paste_posted = true;    // the answer of orvit_macos_post_paste_shortcut
  bool opener_started = true;  // the answer of orvit_macos_open_url and orvit_macos_open_privacy_pane
  std::string audio_processes_json = "[]";
  std::string companion_processes_json = "[]";
  std::string window_list_json = "[]";
  bool camera_running = false;
  bool audio_route_changed = false;  // cleared by the first take, as the real flag is
  bool system_will_sleep = false;    // likewise
  // The clipboard: its text (none: no text), and whether there is one at all. Writes change the text.
  std::optional<std::string> clipboard_text{};
  bool clipboard_available = true;
  // Put on the clipboard right after a paste shortcut is posted, as by a user who copies something at once.
  std::optional<std::string> clipboard_after_paste{};
  // Whether the user holds a modifier key: orvit_macos_wait_modifiers_released waits (up to its limit) until
  // release_modifiers() clears it.
  bool modifiers_held = false;
  // The answer of orvit_macos_pause_playing_media_players (-1: no MPRIS player answered). A later resume answers
  // true once when the last pause paused some.
  std::int32_t media_players_paused = -1;
  // Called as the players are asked to pause, before they answer (on the caller's thread, outside the fake's lock):
  // players that are slow to answer.
  std::function<void()> on_media_pause{};
  // Called with each change of the sleep delay lock, as it is made (on the caller's thread, outside the fake's lock).
  std::function<void(bool held)> on_sleep_delay{};
  // Called when the shell is told to quit, before the call is recorded (on the caller's thread, outside the lock).
  std::function<void()> on_quit{};
};

// Forgets every recorded call and registered callback and installs `fixtures`.
void reset(Fixtures fixtures = {});
// Changes the answers without touching the record.
void set_fixtures(Fixtures fixtures);

// The user lets go of every modifier key: a waiting orvit_macos_wait_modifiers_released returns true.
void release_modifiers();

// The clipboard's text now (none: no text).
std::optional<std::string> clipboard_text();
// Sets the clipboard's text as another program would (not recorded).
void set_clipboard_text(std::optional<std::string> text);

// The calls recorded so far, oldest first.
std::vector<std::string> calls();
// The same, and forgets them.
std::vector<std::string> take_calls();

// Call the registered callbacks; false when that callback is not registered.
bool emit_input(std::int32_t kind, std::uint16_t code, std::uint64_t modifier_flags, std::uint64_t event_time_ms = 0);
bool emit_menu(std::int32_t action);
bool emit_url(const char* url);
// Announces sleep as the shell does: sets the will-sleep flag and calls the registered sleep callback; false when
// none is registered.
bool emit_system_will_sleep();
// Every change of the sleep delay lock asked for (orvit_macos_set_sleep_delay_held), oldest first. Not recorded in
// calls(): it comes with every meeting start and stop.
std::vector<bool> sleep_delay_changes();

namespace detail {
// Records one line (used by the fake's own files).
void record(std::string line);
}  // namespace detail

}  // namespace orvit::fake_native
