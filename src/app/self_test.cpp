#include "app/self_test.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/self_test_runtime.hpp"
#include "audio/sample_convert.hpp"
#include "audio/spool.hpp"
#include "audio/wav.hpp"
#include "common/files.hpp"
#include "common/uuid.hpp"
#include "common/version.hpp"
#include "detect/call_confirmation.hpp"
#include "detect/hotkey_fsm.hpp"
#include "localui/ui_html.hpp"
#include "runtime/config.hpp"
#include "runtime/data_dir.hpp"

namespace orvit {

namespace {

namespace fs = std::filesystem;

// The settings of the round trip. The key is a dummy: it stays in the working directory and is never sent.
constexpr std::string_view kSelfTestApiKey = "orv_mock_bandicot";
constexpr std::string_view kDemoUiToken = "uix_demo";
constexpr std::string_view kEmDash = "\xE2\x80\x94";  // U+2014 in UTF-8

Status check(bool passed, std::string_view failure) {
  if (passed) return {};
  return fail(fmt::format("Self-test failed: {}", failure));
}

// The temporary directory (as the data directory of last resort sees it) joined with a fresh name, created
// owner-only from the start: it holds settings with a key, like any data directory.
Result<fs::path> create_working_dir() {
  const fs::path dir = fallback_data_dir().parent_path() / ("orvit-desktop-selftest-" + uuid::v4_hyphenated());
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  if (errno == ENOENT) {
    if (auto st = files::create_dirs(dir.parent_path()); !st) return fail(st.error());
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  }
  return std::unexpected(errno_error("Failed creating directory " + dir.string(), errno));
}

Status check_config_defaults() {
  const DesktopConfig defaults;
  return check(defaults.dictation_tap_mode == DictationTapMode::HoldOrSingleTapLatch &&
                   defaults.call_detection_mode == CallDetectionMode::AutoRecord,
               "expected AutoRecord + HoldOrSingleTapLatch defaults");
}

Status check_config_round_trip(const fs::path& dir) {
  DesktopConfig saved;
  saved.server_url = std::string(config::default_server_url());
  saved.api_key = std::string(kSelfTestApiKey);
  saved.dictation_language = "ar";
  saved.dictation_style = "code";
  saved.excluded_apps = {"Voice Memos"};
  if (auto st = saved.save_to_dir(dir); !st) return st;
  const DesktopConfig loaded = DesktopConfig::load_from_dir(dir);
  return check(loaded.is_authenticated() && loaded.dictation_language == "ar" && loaded.dictation_style == "code" &&
                   loaded.is_app_excluded("Voice Memos"),
               "config reload lost persisted fields");
}

Status check_hotkey_machine() {
  enum class Event { kDown, kUp, kCancel };
  struct Step {
    Event event;
    std::uint64_t at_ms;
    HotkeyAction expected;
    std::string_view failure;
  };
  constexpr std::string_view kFollowUp = "follow-up tap must commit hands-free dictation";
  constexpr std::string_view kChord = "chord press must cancel capture";
  const std::array<Step, 8> steps{{
      {Event::kDown, 100, HotkeyAction::StartSpeculativeCapture, "expected StartSpeculativeCapture"},
      {Event::kUp, 600, HotkeyAction::CommitDictation, "expected CommitDictation on hold release"},
      {Event::kDown, 1000, HotkeyAction::StartSpeculativeCapture, "expected StartSpeculativeCapture on tap"},
      {Event::kUp, 1120, HotkeyAction::LatchHandsFree, "single tap must latch hands-free dictation"},
      {Event::kDown, 3000, HotkeyAction::None, kFollowUp},
      {Event::kUp, 3100, HotkeyAction::CommitDictation, kFollowUp},
      {Event::kDown, 4000, HotkeyAction::StartSpeculativeCapture, kChord},
      {Event::kCancel, 0, HotkeyAction::CancelCapture, kChord},
  }};
  HotkeyFsm fsm{HotkeyState::Idle{}, DictationTapMode::HoldOrSingleTapLatch};
  for (const Step& step : steps) {
    const HotkeyAction action = step.event == Event::kDown ? fsm.on_hotkey_down(step.at_ms)
                                : step.event == Event::kUp ? fsm.on_hotkey_up(step.at_ms)
                                                           : fsm.cancel_capture();
    const bool back_to_idle = step.event != Event::kCancel || fsm.state.is<HotkeyState::Idle>();
    if (auto st = check(action == step.expected && back_to_idle, step.failure); !st) return st;
  }
  return {};
}

// A snapshot whose only audio client is `client`; no windows, frontmost application or companion processes.
EnvironmentSnapshot snapshot_with(AudioClientProcess client, bool microphone_in_use) {
  EnvironmentSnapshot snapshot;
  snapshot.audio_clients.push_back(std::move(client));
  snapshot.microphone_in_use = microphone_in_use;
  return snapshot;
}

Status check_call_detection() {
  const EnvironmentSnapshot telegram_voice = snapshot_with(
      {.pid = 4242, .bundle_id = "ru.keepcoder.Telegram", .process_name = "Telegram", .running_input = true}, true);
  CallDetector detector;
  const std::optional<DetectedCall> call = detector.evaluate_with_snooze(telegram_voice, 1000);
  if (auto st = check(call.has_value(), "Telegram voice note not detected"); !st) return st;
  if (auto st = check(call->signature_key == "telegram", "unexpected Telegram signature"); !st) return st;
  detector.snooze_signature("telegram", 1500);
  return check(!detector.evaluate_with_snooze(telegram_voice, 3000).has_value(),
               "snoozed Telegram session re-triggered prematurely");
}

Status check_keep_alive() {
  const EnvironmentSnapshot muted_meet = snapshot_with({.pid = 7777,
                                                        .bundle_id = "com.google.Chrome.helper",
                                                        .process_name = "Google Chrome Helper (Audio)",
                                                        .running_output = true},
                                                       false);
  return check(call_detector::is_detected_session_still_alive(muted_meet, "google_meet"),
               "muted Google Meet call with active output dropped");
}

Status check_drainer() {
  audio_engine::Bus mic_bus(8192, 100);
  audio_engine::Bus system_bus(7680, -100);
  const auto drained = audio_engine::drain_aligned_dual_bus_chunk(mic_bus, system_bus, false);
  return check(drained.size() == 15'360 && std::ranges::find(drained, 0) == drained.end(),
               "Dual-bus aligned drainer introduced dropout");
}

// Begins a session, checks the drainer, records two interleaved blocks and drops the writer without finishing the
// session, as a crash would leave it; then the listing must repair and list it. Returns the interleaved samples
// for the WAV check.
Result<std::vector<std::int16_t>> check_drainer_and_spool_recovery(const fs::path& dir) {
  auto spool = CrashSafeAudioSpool::create(dir);
  if (!spool) return fail(spool.error());
  std::string session_id;
  std::vector<std::int16_t> interleaved;
  {
    auto begun = spool->begin_session("SelfTest Call", "Zoom Meeting", 16'000, 2);
    if (!begun) return fail(begun.error());
    session_id = begun->meta.session_id;
    if (auto st = check_drainer(); !st) return fail(st.error());
    interleaved = audio_engine::interleave_stereo_dual_bus(std::vector<std::int16_t>(8000, 100),
                                                           std::vector<std::int16_t>(8000, -100));
    if (auto st = begun->writer.append_pcm16(interleaved); !st) return fail(st.error());
  }
  const auto pending = spool->recover_and_list_pending();
  if (auto st = check(pending.size() == 1 && pending.front().session_id == session_id,
                      "CrashSafeAudioSpool did not recover interrupted session");
      !st) {
    return fail(st.error());
  }
  return interleaved;
}

Status check_wav_encoding(const std::vector<std::int16_t>& interleaved) {
  return check(audio_engine::encode_pcm16_wav(interleaved, 16'000, 2).starts_with("RIFF"), "invalid RIFF header");
}

Status check_pages(const SelfTestPages& pages) {
  const std::array<std::pair<std::string_view, const std::function<std::string(std::string_view)>*>, 3> named{{
      {"app", &pages.app},
      {"banner", &pages.banner},
      {"pill", &pages.pill},
  }};
  for (const auto& [name, render] : named) {
    const std::string html = (*render)(kDemoUiToken);
    const auto failure = fmt::format("{} HTML contains forbidden U+2014 em dash", name);
    if (auto st = check(html.find(kEmDash) == std::string::npos, failure); !st) return st;
  }
  return {};
}

// Steps 2 to 10 on the working directory; the first failure ends them.
Status run_checks(const fs::path& dir, const SelfTestPages& pages) {
  if (auto st = check_config_defaults(); !st) return st;
  if (auto st = check_config_round_trip(dir); !st) return st;
  if (auto st = check_hotkey_machine(); !st) return st;
  if (auto st = check_call_detection(); !st) return st;
  if (auto st = check_keep_alive(); !st) return st;
  auto interleaved = check_drainer_and_spool_recovery(dir);
  if (!interleaved) return fail(interleaved.error());
  if (auto st = check_wav_encoding(*interleaved); !st) return st;
  if (auto st = check_pages(pages); !st) return st;
  return check_runtime_and_loopback_server(dir);
}

}  // namespace

SelfTestPages embedded_self_test_pages() {
  return {&ui_html::render_main_app_html, &ui_html::render_banner_html, &ui_html::render_pill_html};
}

Status run_self_test() { return run_self_test(embedded_self_test_pages()); }

Status run_self_test(const SelfTestPages& pages) {
  auto dir = create_working_dir();
  if (!dir) return fail(dir.error());
  if (auto st = run_checks(*dir, pages); !st) return st;
  std::error_code ignored;
  fs::remove_all(*dir, ignored);
  fmt::print("{} v{} ({}/{}) self-test PASSED\n", kProgramName, kProgramVersion, kPlatformName, kArchName);
  std::fflush(stdout);
  return {};
}

}  // namespace orvit
