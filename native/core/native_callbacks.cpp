#include "native/core/native_callbacks.hpp"

#include <memory>
#include <string_view>

#include "common/text.hpp"

namespace orvit::ui::macos_launcher {

constinit NativeEventSenderSlot NATIVE_EVENT_SENDER;  // NOLINT(readability-identifier-naming)

bool NativeEventSenderSlot::set(NativeEventSender sender) noexcept {
  bool stored = false;
  try {
    std::call_once(once_, [&] {
      std::construct_at(&storage_.sender, std::move(sender));
      stored_.store(&storage_.sender, std::memory_order_release);
      stored = true;
    });
  } catch (...) {
    // call_once only throws on a system error; the slot then stays empty and events keep being dropped.
  }
  return stored;
}

bool NativeEventSenderSlot::send(MacNativeEvent event) const noexcept {
  const NativeEventSender* sender = stored_.load(std::memory_order_acquire);
  if (sender == nullptr) return false;
  return sender->send(std::move(event));
}

void on_native_input(std::int32_t kind, std::uint16_t code, std::uint64_t modifier_flags,
                     std::uint64_t event_time_ms) noexcept {
  (void)NATIVE_EVENT_SENDER.send(MacNativeEvent{MacNativeEvent::Input{kind, code, modifier_flags, event_time_ms}});
}

void on_native_menu(std::int32_t action) noexcept {
  (void)NATIVE_EVENT_SENDER.send(MacNativeEvent{MacNativeEvent::MenuAction{action}});
}

void on_native_url(const char* url) noexcept {
  if (url == nullptr || !NATIVE_EVENT_SENDER.is_set()) return;
  (void)NATIVE_EVENT_SENDER.send(MacNativeEvent{MacNativeEvent::OpenUrl{text::to_valid_utf8(std::string_view(url))}});
}

}  // namespace orvit::ui::macos_launcher
