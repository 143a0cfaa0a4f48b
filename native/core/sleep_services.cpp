#include "native/core/sleep_services.hpp"

#include <memory>
#include <mutex>

#include "orvit_native.h"

namespace orvit::platform::macos_imp {
namespace {

struct SleepNotice {
  std::mutex mutex;
  std::shared_ptr<const std::function<void()>> notice;
};

// Never destroyed: the shell may announce sleep until the process ends.
SleepNotice& sleep_notice() {
  static SleepNotice* const slot = new SleepNotice();
  return *slot;
}

void on_native_sleep(void* /*context*/) noexcept {
  std::shared_ptr<const std::function<void()>> notice;
  {
    std::lock_guard lock(sleep_notice().mutex);
    notice = sleep_notice().notice;
  }
  try {
    if (notice && *notice) (*notice)();
  } catch (...) {
  }
}

}  // namespace

void on_system_will_sleep(std::function<void()> notice) noexcept {
  try {
    auto shared = notice ? std::make_shared<const std::function<void()>>(std::move(notice)) : nullptr;
    {
      std::lock_guard lock(sleep_notice().mutex);
      sleep_notice().notice = std::move(shared);
    }
    orvit_macos_register_sleep_callback(&on_native_sleep, nullptr);
  } catch (...) {
  }
}

void hold_sleep_delay(bool held) noexcept { orvit_macos_set_sleep_delay_held(held); }

}  // namespace orvit::platform::macos_imp
