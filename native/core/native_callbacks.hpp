#pragma once
// The process-wide slot that connects the shell's callbacks to the launcher task, and the three callbacks
// themselves (registered with orvit_macos_register_callbacks).

#include <atomic>
#include <cstdint>
#include <mutex>

#include "native/core/native_event_sender.hpp"

namespace orvit::ui::macos_launcher {

// Holds the sender of the native event channel once it is set. Start-up sets it before it registers the
// callbacks; events that arrive earlier are dropped. Lock-free to read once set. The stored sender is never
// destroyed: the shell may call a callback until the very end of the process.
class NativeEventSenderSlot {
 public:
  constexpr NativeEventSenderSlot() noexcept {}
  NativeEventSenderSlot(const NativeEventSenderSlot&) = delete;
  NativeEventSenderSlot& operator=(const NativeEventSenderSlot&) = delete;
  ~NativeEventSenderSlot() {}

  // Stores the sender the first time; later calls change nothing and return false. Thread-safe.
  bool set(NativeEventSender sender) noexcept;
  bool is_set() const noexcept { return stored_.load(std::memory_order_acquire) != nullptr; }
  // Sends through the stored sender; false when the slot is empty or the receiver is gone. Never waits.
  bool send(MacNativeEvent event) const noexcept;

 private:
  union Storage {
    constexpr Storage() noexcept : unused{} {}
    ~Storage() {}
    char unused;
    NativeEventSender sender;
  };

  std::once_flag once_;
  std::atomic<const NativeEventSender*> stored_{nullptr};
  Storage storage_;
};

// The one slot of the process.
extern constinit NativeEventSenderSlot NATIVE_EVENT_SENDER;  // NOLINT(readability-identifier-naming)

// The shell's callbacks. Called on the shell's main thread; none of them blocks or lets an exception escape (an
// internal fault ends the process instead). They send MacNativeEvent values through NATIVE_EVENT_SENDER and drop
// them silently while it is unset or the launcher has ended.
void on_native_input(std::int32_t kind, std::uint16_t code, std::uint64_t modifier_flags,
                     std::uint64_t event_time_ms) noexcept;
void on_native_menu(std::int32_t action) noexcept;
// NULL does nothing; other bytes arrive as valid UTF-8 with every ill-formed sequence replaced by U+FFFD.
void on_native_url(const char* url) noexcept;

}  // namespace orvit::ui::macos_launcher
