#include "tests/support/fake_native/fake_native.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "orvit_native.h"

namespace orvit::fake_native {
namespace {

struct Registry {
  std::mutex mutex;
  Fixtures fixtures;
  std::vector<std::string> calls;
  std::condition_variable modifiers_released;
  bool media_players_remembered = false;  // the last pause paused some
  orvit_macos_input_event_callback input = nullptr;
  orvit_macos_menu_action_callback menu = nullptr;
  orvit_macos_open_url_callback open_url = nullptr;
  orvit_macos_sleep_callback sleep = nullptr;
  void* sleep_context = nullptr;
  std::vector<bool> sleep_delay_changes;
};

Registry& registry() {
  static Registry r;
  return r;
}

template <class F>
auto with_registry(F&& f) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return f(r);
}

std::string quoted(const char* text) {
  return text == nullptr ? std::string("null") : fmt::format("{:?}", std::string_view(text));
}

const char* boolean(bool value) { return value ? "true" : "false"; }

char* copy_for_caller(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

void record_noexcept(std::string line) noexcept {
  try {
    detail::record(std::move(line));
  } catch (...) {
  }
}

}  // namespace

void reset(Fixtures fixtures) {
  with_registry([&](Registry& r) {
    r.fixtures = std::move(fixtures);
    r.calls.clear();
    r.media_players_remembered = false;
    r.input = nullptr;
    r.menu = nullptr;
    r.open_url = nullptr;
    r.sleep = nullptr;
    r.sleep_context = nullptr;
    r.sleep_delay_changes.clear();
    return 0;
  });
}

void set_fixtures(Fixtures fixtures) {
  with_registry([&](Registry& r) {
    r.fixtures = std::move(fixtures);
    return 0;
  });
}

void release_modifiers() {
  with_registry([](Registry& r) {
    r.fixtures.modifiers_held = false;
    r.modifiers_released.notify_all();
    return 0;
  });
}

std::optional<std::string> clipboard_text() {
  return with_registry([](Registry& r) { return r.fixtures.clipboard_text; });
}

void set_clipboard_text(std::optional<std::string> text) {
  with_registry([&](Registry& r) {
    r.fixtures.clipboard_text = std::move(text);
    return 0;
  });
}

std::vector<std::string> calls() {
  return with_registry([](Registry& r) { return r.calls; });
}

std::vector<std::string> take_calls() {
  return with_registry([](Registry& r) { return std::exchange(r.calls, {}); });
}

bool emit_input(std::int32_t kind, std::uint16_t code, std::uint64_t modifier_flags, std::uint64_t event_time_ms) {
  auto callback = with_registry([](Registry& r) { return r.input; });
  if (callback == nullptr) return false;
  callback(kind, code, modifier_flags, event_time_ms);
  return true;
}

bool emit_menu(std::int32_t action) {
  auto callback = with_registry([](Registry& r) { return r.menu; });
  if (callback == nullptr) return false;
  callback(action);
  return true;
}

bool emit_url(const char* url) {
  auto callback = with_registry([](Registry& r) { return r.open_url; });
  if (callback == nullptr) return false;
  callback(url);
  return true;
}

bool emit_system_will_sleep() {
  auto [callback, context] = with_registry([](Registry& r) {
    r.fixtures.system_will_sleep = true;
    return std::pair{r.sleep, r.sleep_context};
  });
  if (callback == nullptr) return false;
  callback(context);
  return true;
}

std::vector<bool> sleep_delay_changes() {
  return with_registry([](Registry& r) { return r.sleep_delay_changes; });
}

void detail::record(std::string line) {
  with_registry([&](Registry& r) {
    r.calls.push_back(std::move(line));
    return 0;
  });
}

}  // namespace orvit::fake_native

using orvit::fake_native::boolean;
using orvit::fake_native::quoted;
using orvit::fake_native::record_noexcept;
using orvit::fake_native::Registry;
using orvit::fake_native::with_registry;

extern "C" {

void orvit_macos_register_callbacks(orvit_macos_input_event_callback input, orvit_macos_menu_action_callback menu,
                                    orvit_macos_open_url_callback open_url) noexcept {
  with_registry([&](Registry& r) {
    r.input = input;
    r.menu = menu;
    r.open_url = open_url;
    return 0;
  });
  record_noexcept("register_callbacks()");
}

void orvit_macos_run_app_shell(const char* main_url, const char* banner_url, const char* pill_url,
                               bool minimize_on_close) noexcept {
  record_noexcept(fmt::format("run_app_shell({}, {}, {}, {})", quoted(main_url), quoted(banner_url), quoted(pill_url),
                              boolean(minimize_on_close)));
}

void orvit_macos_show_main_window(void) noexcept { record_noexcept("show_main_window()"); }

void orvit_macos_set_banner_visible(bool visible, double width, double height) noexcept {
  record_noexcept(fmt::format("set_banner_visible({}, {}, {})", boolean(visible), width, height));
}

void orvit_macos_set_pill_visible(bool visible, double width, double height) noexcept {
  record_noexcept(fmt::format("set_pill_visible({}, {}, {})", boolean(visible), width, height));
}

void orvit_macos_set_menubar_badge(const char* text) noexcept {
  record_noexcept(fmt::format("set_menubar_badge({})", quoted(text)));
}

void orvit_macos_set_minimize_on_close(bool minimize) noexcept {
  record_noexcept(fmt::format("set_minimize_on_close({})", boolean(minimize)));
}

void orvit_macos_quit_app(void) noexcept {
  try {
    auto hook = with_registry([](Registry& r) { return r.fixtures.on_quit; });
    if (hook) hook();
  } catch (...) {
  }
  record_noexcept("quit_app()");
}

int32_t orvit_macos_mic_auth_status(void) noexcept {
  record_noexcept("mic_auth_status()");
  return with_registry([](Registry& r) { return r.fixtures.mic_auth_status; });
}

void orvit_macos_request_mic_access(void) noexcept { record_noexcept("request_mic_access()"); }

bool orvit_macos_accessibility_trusted(bool prompt) noexcept {
  record_noexcept(fmt::format("accessibility_trusted({})", boolean(prompt)));
  return with_registry([](Registry& r) { return r.fixtures.accessibility_trusted; });
}

int32_t orvit_macos_system_audio_status(void) noexcept {
  record_noexcept("system_audio_status()");
  return with_registry([](Registry& r) { return r.fixtures.system_audio_status; });
}

bool orvit_macos_open_url(const char* url) noexcept {
  record_noexcept(fmt::format("open_url({})", quoted(url)));
  return with_registry([](Registry& r) { return r.fixtures.opener_started; });
}

bool orvit_macos_open_privacy_pane(const char* kind) noexcept {
  record_noexcept(fmt::format("open_privacy_pane({})", quoted(kind)));
  return with_registry([](Registry& r) { return r.fixtures.opener_started; });
}

void orvit_macos_send_media_play_pause(void) noexcept { record_noexcept("send_media_play_pause()"); }

int32_t orvit_macos_post_notification(const char* title, const char* body) noexcept {
  record_noexcept(fmt::format("post_notification({}, {})", quoted(title), quoted(body)));
  return 0;
}

bool orvit_macos_post_paste_shortcut(void) noexcept {
  record_noexcept("post_paste_shortcut()");
  return with_registry([](Registry& r) {
    if (r.fixtures.clipboard_after_paste)
      r.fixtures.clipboard_text = std::exchange(r.fixtures.clipboard_after_paste, {});
    return r.fixtures.paste_posted;
  });
}

bool orvit_macos_wait_modifiers_released(uint32_t limit_ms) noexcept {
  record_noexcept(fmt::format("wait_modifiers_released({})", limit_ms));
  try {
    auto& r = orvit::fake_native::registry();
    std::unique_lock lock(r.mutex);
    return r.modifiers_released.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                         [&] { return !r.fixtures.modifiers_held; });
  } catch (...) {
    return true;
  }
}

int32_t orvit_macos_pause_playing_media_players(void) noexcept {
  record_noexcept("pause_playing_media_players()");
  const auto hook = with_registry([](Registry& r) { return r.fixtures.on_media_pause; });
  if (hook) hook();
  return with_registry([](Registry& r) {
    r.media_players_remembered = r.fixtures.media_players_paused > 0;
    return r.fixtures.media_players_paused;
  });
}

bool orvit_macos_resume_paused_media_players(void) noexcept {
  record_noexcept("resume_paused_media_players()");
  return with_registry([](Registry& r) { return std::exchange(r.media_players_remembered, false); });
}

char* orvit_macos_read_clipboard_text(void) noexcept {
  record_noexcept("read_clipboard_text()");
  return with_registry([](Registry& r) -> char* {
    if (!r.fixtures.clipboard_available || !r.fixtures.clipboard_text) return nullptr;
    return orvit::fake_native::copy_for_caller(*r.fixtures.clipboard_text);
  });
}

bool orvit_macos_write_clipboard_text(const char* text) noexcept {
  record_noexcept(fmt::format("write_clipboard_text({})", quoted(text)));
  return with_registry([&](Registry& r) {
    if (!r.fixtures.clipboard_available || text == nullptr) return false;
    r.fixtures.clipboard_text = std::string(text);
    return true;
  });
}

// The fake's saved clipboard is its text.
struct orvit_macos_saved_clipboard {
  std::string text;
};

orvit_macos_saved_clipboard* orvit_macos_save_clipboard(void) noexcept {
  record_noexcept("save_clipboard()");
  return with_registry([](Registry& r) -> orvit_macos_saved_clipboard* {
    if (!r.fixtures.clipboard_available || !r.fixtures.clipboard_text) return nullptr;
    return new (std::nothrow) orvit_macos_saved_clipboard{*r.fixtures.clipboard_text};
  });
}

bool orvit_macos_restore_clipboard(const orvit_macos_saved_clipboard* saved) noexcept {
  record_noexcept(fmt::format("restore_clipboard({})", quoted(saved != nullptr ? saved->text.c_str() : nullptr)));
  return with_registry([&](Registry& r) {
    if (!r.fixtures.clipboard_available || saved == nullptr) return false;
    r.fixtures.clipboard_text = saved->text;
    return true;
  });
}

void orvit_macos_free_saved_clipboard(orvit_macos_saved_clipboard* saved) noexcept { delete saved; }

char* orvit_macos_query_audio_processes_json(void) noexcept {
  record_noexcept("query_audio_processes_json()");
  return with_registry(
      [](Registry& r) { return orvit::fake_native::copy_for_caller(r.fixtures.audio_processes_json); });
}

char* orvit_macos_query_companion_call_processes_json(void) noexcept {
  record_noexcept("query_companion_call_processes_json()");
  return with_registry(
      [](Registry& r) { return orvit::fake_native::copy_for_caller(r.fixtures.companion_processes_json); });
}

char* orvit_macos_query_window_list_json(void) noexcept {
  record_noexcept("query_window_list_json()");
  return with_registry([](Registry& r) { return orvit::fake_native::copy_for_caller(r.fixtures.window_list_json); });
}

void orvit_macos_free_cstring(char* text) noexcept { std::free(text); }

bool orvit_macos_camera_probe_answers_at_once(void) noexcept { return true; }

bool orvit_macos_is_camera_running_somewhere(void) noexcept {
  record_noexcept("is_camera_running_somewhere()");
  return with_registry([](Registry& r) { return r.fixtures.camera_running; });
}

void orvit_macos_install_audio_route_listener(void) noexcept { record_noexcept("install_audio_route_listener()"); }

bool orvit_macos_take_audio_route_changed(void) noexcept {
  return with_registry([](Registry& r) { return std::exchange(r.fixtures.audio_route_changed, false); });
}

bool orvit_macos_take_system_will_sleep(void) noexcept {
  return with_registry([](Registry& r) { return std::exchange(r.fixtures.system_will_sleep, false); });
}

void orvit_macos_register_sleep_callback(orvit_macos_sleep_callback callback, void* context) noexcept {
  with_registry([&](Registry& r) {
    r.sleep = callback;
    r.sleep_context = context;
    return 0;
  });
}

void orvit_macos_set_sleep_delay_held(bool held) noexcept {
  try {
    // The hook first: a test that sees the change recorded sees what the hook noted.
    auto hook = with_registry([](Registry& r) { return r.fixtures.on_sleep_delay; });
    if (hook) hook(held);
    with_registry([&](Registry& r) {
      r.sleep_delay_changes.push_back(held);
      return 0;
    });
  } catch (...) {
  }
}

}  // extern "C"
