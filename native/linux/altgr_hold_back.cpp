#include "native/linux/altgr_hold_back.hpp"

#include <initializer_list>
#include <utility>

namespace orvit::native_linux {
namespace {

constexpr std::uint16_t kDictationKeyCode = 61;

bool is_dictation_key(const ShellInputEvent& e) { return e.kind == 1 && e.code == kDictationKeyCode; }

AltGrHoldBack::Outcome report(std::initializer_list<ShellInputEvent> events) {
  AltGrHoldBack::Outcome out;
  for (const ShellInputEvent& e : events) out.events[out.count++] = e;
  return out;
}

}  // namespace

AltGrHoldBack::Outcome AltGrHoldBack::on_event(const ShellInputEvent& event, bool key_is_altgr) {
  const bool key_down = is_dictation_key(event) && (event.modifier_flags & kAltFlag) != 0;
  if (!held_) {
    if (!key_down || !key_is_altgr) return report({event});
    held_ = event;
    Outcome out;
    out.arm_timer = true;
    return out;
  }
  if (is_dictation_key(event) && !key_down) {  // released alone within the span: the tap it was
    Outcome out = report({*held_, event});
    held_.reset();
    out.disarm_timer = true;
    return out;
  }
  if (event.kind == 1 || event.kind == 2) {  // another key: AltGr typing, the press is dropped
    held_.reset();
    Outcome out = report({event});
    out.disarm_timer = true;
    return out;
  }
  return report({event});  // buttons neither type nor end the span
}

std::optional<ShellInputEvent> AltGrHoldBack::expire() { return std::exchange(held_, std::nullopt); }

}  // namespace orvit::native_linux
