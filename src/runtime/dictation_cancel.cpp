#include "common/async_runtime.hpp"
#include "orvit_native.h"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

void DesktopRuntime::cancel_dictation_capture() const {
  audio->cancel_dictation();
  capture_streams_warm->store(audio->flags().meeting_recording.load());
  const bool resume_media = state->with([](RuntimeMutableState& s) {
    s.pill.visible = false;
    s.pill.capturing = false;
    s.pill.latched = false;
    return std::exchange(s.media_paused_for_dictation, false);
  });
  // The key is posted through the display server, a round trip that must not stall a runtime worker.
  if (resume_media) asio::post(runtime->blocking_pool(), [] { orvit_macos_send_media_play_pause(); });
  sync_overlay_windows_and_broadcast();
}

}  // namespace orvit
