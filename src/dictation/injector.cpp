#include "dictation/injector.hpp"

#include <boost/asio/steady_timer.hpp>
#include <optional>

#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "native/core/platform_services.hpp"

namespace orvit::injector {
namespace {

namespace native = platform::macos_imp;

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Puts `previous` back when the clipboard still holds `dictated`: what the user copied since stays.
asio::awaitable<void> clipboard_restore_task(std::shared_ptr<AsyncRuntime> runtime, std::string dictated,
                                             std::shared_ptr<const native::SavedClipboard> previous) {
  co_await sleep_for(kClipboardRestoreDelay);
  co_await run_blocking(runtime->blocking_pool(), [&] {
    if (native::read_clipboard_text() == dictated) (void)previous->restore();
  });
}

}  // namespace

asio::awaitable<Result<bool>> inject_text_preserving_clipboard(std::shared_ptr<AsyncRuntime> runtime,
                                                               std::string text) {
  const std::string trimmed(text::trim(text));
  if (trimmed.empty()) co_return false;
  auto& pool = runtime->blocking_pool();
  struct Swap {
    std::shared_ptr<const native::SavedClipboard> previous;  // null when the clipboard held nothing
    bool written = false;
  };
  Swap swap = co_await run_blocking(pool, [&] {
    Swap s;
    if (auto saved = native::SavedClipboard::save()) {
      s.previous = std::make_shared<const native::SavedClipboard>(std::move(*saved));
    }
    s.written = native::write_clipboard_text(trimmed);
    return s;
  });
  if (!swap.written) co_return fail("Failed putting the text on the clipboard");
  co_await sleep_for(kClipboardSettle);
  // A modifier still down (Ctrl+Alt of the chord) would turn the paste into another shortcut.
  const bool pasted = co_await run_blocking(pool, [] {
    return native::wait_modifiers_released(kModifierReleaseLimit) && native::synthesize_paste_shortcut();
  });
  if (pasted && swap.previous) {
    runtime->spawn("clipboard_restore_task", clipboard_restore_task(runtime, trimmed, std::move(swap.previous)));
  }
  co_return pasted;
}

}  // namespace orvit::injector
