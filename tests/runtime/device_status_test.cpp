#include "runtime/device_status.hpp"

#include <gmock/gmock.h>

#include "runtime/desktop_runtime.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using std::chrono::milliseconds;
using testing_support::DesktopRuntimeTest;
using testing_support::eventually;

DeviceStatus with_devices(std::vector<std::string> names) {
  DeviceStatus status;
  status.input_devices = std::move(names);
  return status;
}

TEST(DeviceStatusCache, ClaimsOneRefreshAtATimeAndRereadsAfterANotice) {
  const DeviceStatusCache::Clock::time_point t0{};
  DeviceStatusCache cache(with_devices({"Mic A"}), t0);

  EXPECT_FALSE(cache.read(t0 + milliseconds(1999)).refresh_claimed);
  auto read = cache.read(t0 + milliseconds(2000));
  EXPECT_TRUE(read.refresh_claimed);
  EXPECT_EQ(read.status, with_devices({"Mic A"}));
  EXPECT_FALSE(cache.read(t0 + milliseconds(5000)).refresh_claimed);  // one runs already
  EXPECT_FALSE(cache.claim_refresh());                                // a notice during the read...

  auto stored = cache.store(with_devices({"Mic A"}), t0 + milliseconds(5000));
  EXPECT_FALSE(stored.changed);
  EXPECT_TRUE(stored.read_again);  // ...makes it read once more
  stored = cache.store(with_devices({"Mic A", "USB Mic"}), t0 + milliseconds(5001));
  EXPECT_TRUE(stored.changed);
  EXPECT_FALSE(stored.read_again);
  EXPECT_EQ(cache.read(t0 + milliseconds(5002)).status, with_devices({"Mic A", "USB Mic"}));
  EXPECT_FALSE(cache.read(t0 + milliseconds(5002)).refresh_claimed);  // fresh again

  EXPECT_TRUE(cache.claim_refresh());
  cache.release_claim();
  EXPECT_TRUE(cache.claim_refresh());
}

// A device list query that hangs (a sound server that does not answer) runs on the blocking pool: syncs go on with
// the last list at once, and the hot-plugged microphone shows with the sync that its refresh sends when it ends.
TEST_F(DesktopRuntimeTest, AHungDeviceQueryDelaysNoSync) {
  auto pages = rt_->events->subscribe();
  rt_->watch_input_device_changes();
  audio_->hold_device_queries(true);
  audio_->add_device({"usb-1", "USB Mic"});
  ASSERT_TRUE(eventually([&] { return audio_->held_device_queries() == 1; }));

  rt_->sync_overlay_windows_and_broadcast();
  std::shared_ptr<const UiEvent> event;
  ASSERT_EQ(pages.try_recv(event), UiEventReceiver::Status::kEvent);
  EXPECT_EQ((*parse_json_strict(event->data))["inputDevices"], json::array());

  audio_->hold_device_queries(false);
  ASSERT_TRUE(eventually([&] { return pages.try_recv(event) == UiEventReceiver::Status::kEvent; }));
  EXPECT_EQ(event->name, "state");
  EXPECT_EQ((*parse_json_strict(event->data))["inputDevices"], json::array({"USB Mic"}));

  // Unplugging it is heard the same way; a notice that changes nothing sends nothing.
  audio_->disconnect("usb-1");
  ASSERT_TRUE(eventually([&] { return pages.try_recv(event) == UiEventReceiver::Status::kEvent; }));
  EXPECT_EQ((*parse_json_strict(event->data))["inputDevices"], json::array());
  rt_->request_device_status_refresh();
  EXPECT_TRUE(eventually([&] { return rt_->device_status->claim_refresh(); }));
  rt_->device_status->release_claim();
  EXPECT_EQ(pages.try_recv(event), UiEventReceiver::Status::kEmpty);
}

}  // namespace
}  // namespace orvit
