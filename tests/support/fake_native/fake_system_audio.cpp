// The fake's system-audio capture: records the calls; when a test has made system audio available, a start
// returns a handle and the test feeds blocks to it. Stop waits for a delivery in progress, so no callback runs
// after it returns (the contract of the real capture).

#include "tests/support/fake_native/fake_system_audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "orvit_native.h"
#include "tests/support/fake_native/fake_native.hpp"

namespace orvit::fake_native {

namespace {

struct FakeCapture {
  orvit_sck_audio_callback callback;
  void* context;
};

struct SystemAudioState {
  std::mutex mutex;  // held while delivering, so stop cannot overlap a callback
  bool available = false;
  std::vector<FakeCapture*> running;
};

SystemAudioState& state() {
  static SystemAudioState* s = new SystemAudioState();
  return *s;
}

}  // namespace

void reset_system_audio() {
  std::lock_guard lock(state().mutex);
  state().available = false;
}

void set_system_audio_available(bool available) {
  std::lock_guard lock(state().mutex);
  state().available = available;
}

std::size_t feed_system_audio(const std::vector<std::int16_t>& samples) {
  std::lock_guard lock(state().mutex);
  if (samples.empty()) {
    return 0;
  }
  for (FakeCapture* capture : state().running) {
    capture->callback(samples.data(), samples.size(), capture->context);
  }
  return state().running.size();
}

std::size_t running_system_audio_captures() {
  std::lock_guard lock(state().mutex);
  return state().running.size();
}

}  // namespace orvit::fake_native

extern "C" {

void* orvit_sck_start_system_audio(orvit_sck_audio_callback callback, void* context) noexcept {
  using namespace orvit::fake_native;
  try {
    detail::record(fmt::format("sck_start_system_audio({})", callback == nullptr ? "null" : "callback"));
    std::lock_guard lock(state().mutex);
    if (callback == nullptr || !state().available) {
      return nullptr;
    }
    auto* capture = new FakeCapture{callback, context};
    state().running.push_back(capture);
    return capture;
  } catch (...) {
    return nullptr;
  }
}

void orvit_sck_stop_system_audio(void* handle) noexcept {
  using namespace orvit::fake_native;
  try {
    detail::record(fmt::format("sck_stop_system_audio({})", handle == nullptr ? "null" : "handle"));
    if (handle == nullptr) {
      return;
    }
    std::lock_guard lock(state().mutex);
    auto& running = state().running;
    running.erase(std::remove(running.begin(), running.end(), static_cast<FakeCapture*>(handle)), running.end());
    delete static_cast<FakeCapture*>(handle);
  } catch (...) {
  }
}

}  // extern "C"
