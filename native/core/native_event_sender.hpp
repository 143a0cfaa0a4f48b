#pragma once
// The sending end of the native event channel, kept free of Asio so the shell callbacks compile light.

#include <memory>

#include "native/core/native_event.hpp"

namespace orvit::ui::macos_launcher {

namespace detail {
class NativeEventQueue;
class SenderGroup;
}  // namespace detail

// Sending end of an unbounded multi-producer channel of MacNativeEvent. Copies share one channel; when the last
// copy is gone the receiver sees the end of the stream. Thread-safe.
class NativeEventSender {
 public:
  // Queues the event. Never waits for the receiver (only a short internal lock) and never throws. Returns false,
  // dropping the event, when the receiver is gone.
  bool send(MacNativeEvent event) const noexcept;

  // Made by make_native_event_channel only.
  explicit NativeEventSender(std::shared_ptr<detail::SenderGroup> group) : group_(std::move(group)) {}

 private:
  std::shared_ptr<detail::SenderGroup> group_;
};

}  // namespace orvit::ui::macos_launcher
