#include "common/async_runtime.hpp"
#include "native/core/platform_services.hpp"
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
  // Bus and display-server round trips that must not stall a runtime worker.
  if (resume_media) asio::post(runtime->blocking_pool(), [] { platform::macos_imp::resume_paused_media(); });
  sync_overlay_windows_and_broadcast();
}

}  // namespace orvit
