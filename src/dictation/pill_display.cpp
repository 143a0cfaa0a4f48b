#include "dictation/pill_display.hpp"

#include "common/async_runtime.hpp"
#include "runtime/pill_autohide.hpp"

namespace orvit::dictation {

std::uint64_t show_pill(const DesktopRuntime& rt, PillViewState pill) {
  return rt.state->with([&](RuntimeMutableState& s) {
    s.pill = std::move(pill);
    return ++s.pill_generation;
  });
}

void hide_pill_later(const DesktopRuntime& rt, std::chrono::milliseconds delay, std::uint64_t generation) {
  rt.runtime->spawn("pill_autohide_task", pill_autohide_task(rt, delay, generation));
}

}  // namespace orvit::dictation
