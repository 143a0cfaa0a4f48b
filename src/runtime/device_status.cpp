#include "runtime/device_status.hpp"

#include "common/async_runtime.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

DeviceStatus read_device_status(const AudioCaptureEngine& audio) {
  return DeviceStatus{platform::macos_imp::query_permissions(), audio.list_available_input_devices()};
}

DeviceStatusCache::DeviceStatusCache(DeviceStatus initial, Clock::time_point read_at)
    : slot_(LockRank::kOther, Slot{std::move(initial), read_at}) {}

DeviceStatusCache::Read DeviceStatusCache::read(Clock::time_point now) {
  return slot_.with([&](Slot& s) {
    Read out{s.status, false};
    if (!s.refreshing && now - s.read_at >= kMaxAge) out.refresh_claimed = s.refreshing = true;
    return out;
  });
}

bool DeviceStatusCache::claim_refresh() {
  return slot_.with([](Slot& s) {
    if (s.refreshing) {
      s.again = true;
      return false;
    }
    s.refreshing = true;
    return true;
  });
}

DeviceStatusCache::Stored DeviceStatusCache::store(DeviceStatus fresh, Clock::time_point now) {
  return slot_.with([&](Slot& s) {
    Stored out;
    out.changed = fresh != s.status;
    s.status = std::move(fresh);
    s.read_at = now;
    out.read_again = std::exchange(s.again, false);
    s.refreshing = out.read_again;
    return out;
  });
}

void DeviceStatusCache::release_claim() {
  slot_.with([](Slot& s) { s.refreshing = s.again = false; });
}

void start_claimed_device_status_refresh(const DesktopRuntime& runtime) {
  asio::post(runtime.runtime->blocking_pool(), [rt = runtime] {
    try {
      for (;;) {
        const auto stored = rt.device_status->store(read_device_status(*rt.audio), DeviceStatusCache::Clock::now());
        if (stored.changed) rt.sync_overlay_windows_and_broadcast();
        if (!stored.read_again) break;
      }
    } catch (const std::exception& e) {
      rt.device_status->release_claim();
      spdlog::warn("device status not refreshed: {}", e.what());
    }
  });
}

void DesktopRuntime::request_device_status_refresh() const {
  if (device_status->claim_refresh()) start_claimed_device_status_refresh(*this);
}

void DesktopRuntime::watch_input_device_changes() const {
  audio->on_input_devices_changed([rt = *this] { rt.request_device_status_refresh(); });
}

}  // namespace orvit
