// The background work of the run, started once at start-up. Each loop gets its own copy of the runtime and runs
// for the life of the process.

#include "common/async_runtime.hpp"
#include "meetings/live_backup_loop.hpp"
#include "meetings/live_meeting.hpp"
#include "meetings/meeting_monitor.hpp"
#include "runtime/desktop_runtime.hpp"
#include "runtime/level_meter.hpp"

namespace orvit {

void DesktopRuntime::spawn_background_monitors() const {
  watch_input_device_changes();
  runtime->spawn("meeting_monitor_loop", meeting_monitor_loop(*this));
  runtime->spawn("live_chunk_append_loop", live_chunk_append_loop(*this));
  runtime->spawn("live_wav_backup_loop", live_wav_backup_loop(*this));
  runtime->spawn("level_meter_loop", level_meter_loop(*this));
}

}  // namespace orvit
