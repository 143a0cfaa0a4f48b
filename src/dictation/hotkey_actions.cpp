// DesktopRuntime::handle_hotkey_action: what each hotkey action does to the capture, the pill and the media.

#include <utility>

#include "common/async_runtime.hpp"
#include "common/wake_signal.hpp"
#include "dictation/dictation_pills.hpp"
#include "dictation/media_pause.hpp"
#include "dictation/pill_display.hpp"
#include "dictation/transcribe_task.hpp"
#include "native/core/platform_services.hpp"
#include "orvit_native.h"
#include "runtime/desktop_runtime.hpp"

namespace orvit {
namespace {

using dictation::TranscribeJob;

void set_hotkey_idle(const DesktopRuntime& rt) {
  rt.hotkey_fsm->with([](HotkeyFsm& fsm) { fsm.state = HotkeyState::Idle{}; });
}

// A start that cannot go on: the machine returns to Idle and the pill explains why, then hides itself.
void refuse_start(const DesktopRuntime& rt, PillViewState pill, std::chrono::milliseconds shown_for) {
  set_hotkey_idle(rt);
  const std::uint64_t generation = dictation::show_pill(rt, std::move(pill));
  rt.sync_overlay_windows_and_broadcast();
  dictation::hide_pill_later(rt, shown_for, generation);
}

// The microphone permission ("granted", "denied", "not_determined"); asks for access when not determined.
std::string read_microphone_permission() {
  std::string microphone = platform::macos_imp::query_permissions().microphone;
  if (microphone == "not_determined") orvit_macos_request_mic_access();
  return microphone;
}

// Pauses the media for the dictation shown with pill `generation`, after its pill shows and off the caller's path:
// asking the players takes up to a bus time-out each, and the key events behind the press must not wait for it.
// When that dictation has ended meanwhile (commit or cancel found nothing to resume), what was paused is resumed
// at once.
asio::awaitable<void> pause_media_for_dictation(DesktopRuntime rt, std::uint64_t generation) {
  auto audio = rt.audio;
  const bool paused = co_await run_blocking(rt.runtime->blocking_pool(),
                                            [&] { return platform::pause_system_media_if_playing(*audio); });
  if (!paused) co_return;
  const bool still_dictating = rt.state->with([&](RuntimeMutableState& s) {
    if (!s.pill.capturing || s.pill_generation != generation) return false;
    s.media_paused_for_dictation = true;
    return true;
  });
  if (!still_dictating) {
    asio::post(rt.runtime->blocking_pool(), [] { platform::macos_imp::resume_paused_media(); });
  }
}

asio::awaitable<void> start_capture(const DesktopRuntime& rt, bool sandbox_only) {
  struct Settings {
    bool signed_in = false;
    std::optional<std::string> microphone;
    bool pause_media = false;
  };
  const Settings settings = rt.config->with([](const DesktopConfig& c) {
    return Settings{c.is_authenticated(), c.preferred_mic_device, c.pause_media_during_dictation};
  });
  if (!settings.signed_in) {
    refuse_start(rt, dictation::needs_auth_pill(), dictation::kNeedsAuthShown);
    co_return;
  }
  auto& pool = rt.runtime->blocking_pool();
  if (co_await run_blocking(pool, read_microphone_permission) == "denied") {
    refuse_start(rt, dictation::needs_mic_pill(), dictation::kNeedsMicShown);
    co_return;
  }
  auto audio = rt.audio;
  const Status started =
      co_await run_blocking(pool, [&] { return audio->start_dictation_capture(settings.microphone); });
  if (!started) {
    set_hotkey_idle(rt);
    rt.set_clean_status("Microphone error: " + started.error().message(), true);
    rt.sync_overlay_windows_and_broadcast();
    co_return;
  }
  rt.capture_streams_warm->store(true);

  // Media keeps playing during a meeting or while a call is offered: the key would reach the call.
  const bool call_offered =
      rt.state->with([](const RuntimeMutableState& s) { return s.pending_detected_call.has_value(); });
  const bool pause_media = settings.pause_media && !audio->flags().meeting_recording.load() && !call_offered;
  const std::uint64_t generation = rt.state->with([&](RuntimeMutableState& s) {
    s.dictation_sandbox_only = sandbox_only;
    s.pill = dictation::listening_pill(sandbox_only);
    return ++s.pill_generation;
  });
  rt.sync_overlay_windows_and_broadcast();
  if (pause_media) rt.runtime->spawn("dictation_media_pause", pause_media_for_dictation(rt, generation));
}

void latch_hands_free(const DesktopRuntime& rt) {
  rt.state->with([](RuntimeMutableState& s) {
    if (!s.pill.capturing) return;
    s.pill.latched = true;
    s.pill.label = std::string(dictation::kHandsFreeLabel);
  });
  rt.sync_overlay_windows_and_broadcast();
}

asio::awaitable<void> commit(const DesktopRuntime& rt) {
  auto audio = rt.audio;
  std::optional<std::string> wav =
      co_await run_blocking(rt.runtime->blocking_pool(), [&] { return audio->stop_dictation_and_encode_wav(); });
  rt.capture_streams_warm->store(audio->flags().meeting_recording.load());
  struct Taken {
    bool sandbox_only = false;
    bool media_paused = false;
    std::string context_hint;
    std::optional<std::string> target_app;
  };
  std::uint64_t too_little_generation = 0;  // the pill that says the audio was too little, 0 for none
  Taken taken = rt.state->with([&](RuntimeMutableState& s) {
    Taken t{std::exchange(s.dictation_sandbox_only, false), std::exchange(s.media_paused_for_dictation, false),
            std::string(to_string(s.dictation_context)), s.last_foreground_app};
    if (wav) {
      s.pill = dictation::transcribing_pill();
    } else if (s.pill.capturing) {
      // Said, not silently dropped: a hold whose microphone was slow to start may have captured almost nothing.
      s.pill = dictation::done_pill(std::string(dictation::kTooLittleAudioLabel));
      too_little_generation = ++s.pill_generation;
    } else {
      dictation::hide_capture(s.pill);
    }
    return t;
  });
  if (too_little_generation != 0) {
    dictation::hide_pill_later(rt, dictation::kTooLittleAudioShown, too_little_generation);
  }
  // Bus and display-server round trips that must not stall a runtime worker.
  if (taken.media_paused) {
    asio::post(rt.runtime->blocking_pool(), [] { platform::macos_imp::resume_paused_media(); });
  }
  rt.sync_overlay_windows_and_broadcast();
  if (!wav) co_return;
  TranscribeJob job{rt.config->copy(), std::move(*wav), std::move(taken.context_hint), std::move(taken.target_app),
                    taken.sandbox_only};
  rt.runtime->spawn("dictation_transcribe_task", dictation::dictation_transcribe_task(rt, std::move(job)));
}

}  // namespace

asio::awaitable<void> DesktopRuntime::handle_hotkey_action(HotkeyAction action, bool sandbox_only) const {
  switch (action) {
    case HotkeyAction::StartSpeculativeCapture:
      co_await start_capture(*this, sandbox_only);
      activity_wake->notify();  // the level loop streams the capture and watches a second tap
      break;
    case HotkeyAction::LatchHandsFree:
      latch_hands_free(*this);
      break;
    case HotkeyAction::CommitDictation:
      co_await commit(*this);
      break;
    case HotkeyAction::CancelCapture:
      cancel_dictation_capture();
      break;
    case HotkeyAction::None:
      break;
  }
}

}  // namespace orvit
