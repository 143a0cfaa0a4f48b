#include "native/linux/held_modifiers.hpp"

#include <condition_variable>
#include <mutex>

namespace orvit::native_linux {
namespace {

struct HeldModifiers {
  std::mutex mutex;
  std::condition_variable released;
  std::uint64_t flags = 0;
};

HeldModifiers& held() {
  static HeldModifiers h;
  return h;
}

}  // namespace

void publish_held_modifiers(std::uint64_t flags) noexcept {
  HeldModifiers& h = held();
  {
    std::lock_guard lock(h.mutex);
    h.flags = flags;
  }
  if (flags == 0) h.released.notify_all();
}

bool wait_until_no_modifier_held(std::chrono::milliseconds limit) noexcept {
  try {
    HeldModifiers& h = held();
    std::unique_lock lock(h.mutex);
    return h.released.wait_for(lock, limit, [&] { return h.flags == 0; });
  } catch (...) {
    return true;  // the lock failed: nothing to wait on
  }
}

}  // namespace orvit::native_linux
