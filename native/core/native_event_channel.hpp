#pragma once
// The native event channel: the shell's callbacks send into it from the shell's main thread without ever waiting;
// the launcher task reads it from a coroutine on the runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "native/core/native_event.hpp"
#include "native/core/native_event_sender.hpp"

namespace orvit::ui::macos_launcher {

// Receiving end. Move-only; one receive() at a time. Dropping it makes every later send return false. It must not
// outlive the io_context of the executor the channel was made with (the launcher task owns it on that context).
class NativeEventReceiver {
 public:
  // Made by make_native_event_channel only.
  explicit NativeEventReceiver(std::shared_ptr<detail::NativeEventQueue> queue) : queue_(std::move(queue)) {}
  NativeEventReceiver(NativeEventReceiver&& other) noexcept = default;
  NativeEventReceiver& operator=(NativeEventReceiver&& other) noexcept;
  NativeEventReceiver(const NativeEventReceiver&) = delete;
  NativeEventReceiver& operator=(const NativeEventReceiver&) = delete;
  ~NativeEventReceiver();

  // The next event in send order; nullopt once every sender is gone and everything sent has been received.
  // Resumes on the executor the channel was made with.
  boost::asio::awaitable<std::optional<MacNativeEvent>> receive();

 private:
  std::shared_ptr<detail::NativeEventQueue> queue_;
};

struct NativeEventChannel {
  NativeEventSender sender;
  NativeEventReceiver receiver;
};

// Makes a channel whose receiver resumes on `executor` (the runtime's io_context).
NativeEventChannel make_native_event_channel(boost::asio::any_io_executor executor);

}  // namespace orvit::ui::macos_launcher
