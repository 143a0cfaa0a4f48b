#pragma once
// A DesktopRuntime on a scratch data directory, the fake audio backend and the fake native layer, with its own
// asynchronous runtime (2 workers, 1 blocking thread). For tests of the runtime and of the layers above it.

#include <gtest/gtest.h>

#include <memory>

#include "common/async_runtime.hpp"
#include "runtime/desktop_runtime.hpp"
#include "tests/support/fake_audio/fake_audio_backend.hpp"
#include "tests/support/fake_native/fake_native.hpp"
#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit::testing_support {

inline std::shared_ptr<audio::AudioDeviceBackend> fake_audio() {
  return std::make_shared<audio::testing::FakeAudioBackend>();
}

class DesktopRuntimeTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    fake_native::reset();
    async_ = *AsyncRuntime::create(2, 1);
    auto rt = DesktopRuntime::create(dir_, async_, fake_audio());
    ASSERT_TRUE(rt) << rt.error().full_chain();
    rt_ = std::make_unique<DesktopRuntime>(*rt);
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

  std::shared_ptr<AsyncRuntime> async_;
  std::unique_ptr<DesktopRuntime> rt_;
};

}  // namespace orvit::testing_support
