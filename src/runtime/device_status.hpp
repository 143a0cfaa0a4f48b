#pragma once
// The two blocking reads of the state snapshot, cached. The permission summary opens a connection to the display
// server and the device list asks the sound server (up to its 2 s bound), while the snapshot is rebuilt on the
// runtime's worker threads at every sync. So the snapshot reads both from here. They are read when the runtime is
// created and refreshed on the blocking pool, never waited for: when a snapshot finds them older than 2 s, and when
// the sound server reports a microphone added, removed or changed. A refresh that changes them syncs the overlays.
// The device list can therefore trail a hot-plug until that refresh has run.
//
// Threads: any. One leaf mutex (rank kOther) guards the values and is never held while querying.

#include <chrono>
#include <string>
#include <vector>

#include "common/guarded.hpp"
#include "native/core/platform_services.hpp"

namespace orvit {

class AudioCaptureEngine;
class DesktopRuntime;

struct DeviceStatus {
  platform::macos_imp::PermissionsStatus permissions;
  std::vector<std::string> input_devices;  // as list_available_input_devices gives them

  bool operator==(const DeviceStatus&) const = default;
};

// Asks the platform and the sound server. Blocking: start-up thread or blocking pool only.
DeviceStatus read_device_status(const AudioCaptureEngine& audio);

class DeviceStatusCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kMaxAge{2};

  DeviceStatusCache(DeviceStatus initial, Clock::time_point read_at);

  struct Read {
    DeviceStatus status;
    bool refresh_claimed = false;  // the caller must now start the refresh
  };
  // The cached values. When they are older than kMaxAge at `now` and no refresh runs, claims the refresh.
  Read read(Clock::time_point now);

  // A device notice: true when the caller must start the refresh; false when one runs already, which then reads
  // once more before it ends, so a change during a read is not missed.
  bool claim_refresh();

  struct Stored {
    bool changed = false;     // the values differ from the cached ones
    bool read_again = false;  // a notice came during the read: the refresh stays claimed and reads once more
  };
  // Stores what a claimed refresh read at `now`.
  Stored store(DeviceStatus fresh, Clock::time_point now);
  // Gives up a claimed refresh without new values (its read failed).
  void release_claim();

 private:
  struct Slot {
    DeviceStatus status;
    Clock::time_point read_at;
    bool refreshing = false;
    bool again = false;
  };
  Guarded<Slot> slot_;
};

// Starts a refresh that the caller claimed on the runtime's blocking pool and returns at once. The task holds a
// copy of the runtime until it ends.
void start_claimed_device_status_refresh(const DesktopRuntime& runtime);

}  // namespace orvit
