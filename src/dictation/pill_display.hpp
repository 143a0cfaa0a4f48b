#pragma once
// Showing a dictation outcome on the pill for a while. The pill generation is bumped together with the pill it
// guards: were it bumped later (when the hide is scheduled), a pill that another dictation showed in between would
// carry the older generation and be hidden by this outcome's timer.

#include <chrono>
#include <cstdint>

#include "runtime/desktop_runtime.hpp"

namespace orvit::dictation {

// Writes `pill` under the state mutex with a new pill generation and returns that generation. Does not sync.
std::uint64_t show_pill(const DesktopRuntime& runtime, PillViewState pill);

// Hides the pill after `delay` when its generation is still `generation` and it is not capturing.
void hide_pill_later(const DesktopRuntime& runtime, std::chrono::milliseconds delay, std::uint64_t generation);

}  // namespace orvit::dictation
