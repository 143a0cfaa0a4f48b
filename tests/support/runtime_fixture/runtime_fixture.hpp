#pragma once
// A DesktopRuntime on a scratch data directory, the fake audio backend and the fake native layer, with its own
// asynchronous runtime (2 workers, 1 blocking thread unless the test asks for more before SetUp). For tests of the
// runtime and of the layers above it.

#include <gtest/gtest.h>

#include <memory>

#include "common/async_runtime.hpp"
#include "runtime/desktop_runtime.hpp"
#include "tests/support/fake_audio/fake_audio_backend.hpp"
#include "tests/support/fake_native/fake_native.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit::testing_support {

inline std::shared_ptr<audio::AudioDeviceBackend> fake_audio() {
  return std::make_shared<audio::testing::FakeAudioBackend>();
}

// Every pair the receiver holds now, oldest first (past any lag notice).
inline std::vector<UiEvent> take_events(UiEventReceiver& receiver) {
  std::vector<UiEvent> out;
  std::shared_ptr<const UiEvent> event;
  for (;;) {
    const auto status = receiver.try_recv(event);
    if (status == UiEventReceiver::Status::kEvent) {
      out.push_back(*event);
    } else if (status != UiEventReceiver::Status::kLagged) {
      return out;
    }
  }
}

class DesktopRuntimeTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    fake_native::reset();
    async_ = *AsyncRuntime::create(2, blocking_threads_);
    audio_ = std::make_shared<audio::testing::FakeAudioBackend>();
    auto rt = DesktopRuntime::create(dir_, async_, audio_);
    ASSERT_TRUE(rt) << rt.error().full_chain();
    rt_ = std::make_unique<DesktopRuntime>(*rt);
    fake_native::take_calls();  // the permission probes of the creation
  }
  void TearDown() override {
    // Tasks that still hold a copy of the runtime (a device refresh, a pending auto-hide) end first, so that the
    // asynchronous runtime is released here and never on one of its own threads.
    if (audio_) {
      audio_->hold_device_queries(false);
      audio_->set_input_devices_changed_handler({});
    }
    rt_.reset();
    EXPECT_TRUE(eventually([&] { return async_.use_count() == 1; })) << "a task kept the runtime";
    ScratchDir::TearDown();
  }
  DesktopConfig config() const { return rt_->config->copy(); }
  // The pill and the status line of the current state (the rest of the copy is default).
  RuntimeMutableState state() const {
    return rt_->state->with([](const RuntimeMutableState& s) {
      RuntimeMutableState copy;
      copy.pill = s.pill;
      copy.status_banner = s.status_banner;
      return copy;
    });
  }

  // The program has several: a test of operations that overlap on the pool sets its own in its constructor.
  unsigned blocking_threads_ = 1;
  std::shared_ptr<AsyncRuntime> async_;
  std::shared_ptr<audio::testing::FakeAudioBackend> audio_;
  std::unique_ptr<DesktopRuntime> rt_;
};

}  // namespace orvit::testing_support
