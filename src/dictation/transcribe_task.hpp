#pragma once
// The transcription of one committed dictation: the cloud call, then paste or copy, the history entry, the "done"
// pill and the "dictation" event.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "runtime/config.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::dictation {

struct TranscribeJob {
  DesktopConfig config;  // the settings as they were at the commit
  std::string wav;       // 16 kHz mono 16-bit WAV
  std::string context_hint;
  std::optional<std::string> target_app;
  bool sandbox_only = false;
};

// Spawned by a commit with audio; independent of later dictations (each writes its own entry and pill).
// - A failed request hides the pill and sets the status line "Dictation error: " and the cleaned message.
// - A blank reply hides the pill; nothing else.
// - Otherwise the pill panel is hidden before pasting; the text is pasted ("autoInjectText" on), copied (off), or
//   neither (sandbox); a history entry goes first in the list, which keeps 100 and is saved (a failed save keeps
//   it in memory only); the pill says "Pasted (...)" or "Copied · Ctrl+V to paste"; the event "dictation" carries
//   {"pasted", "sandboxOnly", "text"}; the pill hides itself after 1.35 s or 3.6 s.
boost::asio::awaitable<void> dictation_transcribe_task(DesktopRuntime runtime, TranscribeJob job);

// "dct_" and 10 lowercase hexadecimal digits of a new random UUID.
std::string new_dictation_id();

}  // namespace orvit::dictation
