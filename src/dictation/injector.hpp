#pragma once
// Text insertion into the focused application: the text goes on the clipboard, the paste shortcut is posted, and
// the user's earlier clipboard content (every form of it: text, rich text, an image, files) comes back shortly
// after, unless the user copied something else meanwhile.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace orvit {
class AsyncRuntime;
}

namespace orvit::injector {

using namespace std::chrono_literals;

// How long the new clipboard text is given to become visible to other programs before the paste.
inline constexpr std::chrono::milliseconds kClipboardSettle = 45ms;
// How long the paste waits for the user to let go of every modifier key before it gives up (the text then stays
// on the clipboard).
inline constexpr std::chrono::milliseconds kModifierReleaseLimit = 1000ms;
// How long after the paste the earlier clipboard text is put back.
inline constexpr std::chrono::milliseconds kClipboardRestoreDelay = 350ms;

// Pastes `text` (trimmed) into the focused application. False at once for a blank text. Saves the clipboard's
// content as the earlier one (none when it holds nothing), puts the text there (an error when there is no
// clipboard), waits kClipboardSettle and then until no modifier key is held, and posts the paste shortcut: false
// when a modifier is still held after kModifierReleaseLimit or the program may not post keys, and the text then
// stays on the clipboard. After a paste with an earlier content, a restore task offers it again
// kClipboardRestoreDelay later when the clipboard still holds the dictated text. Runs on the runtime; clipboard and
// paste run on its blocking pool and the waits are timers.
boost::asio::awaitable<Result<bool>> inject_text_preserving_clipboard(std::shared_ptr<AsyncRuntime> runtime,
                                                                      std::string text);

}  // namespace orvit::injector
