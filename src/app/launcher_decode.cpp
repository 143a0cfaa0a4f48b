#include "app/launcher_decode.hpp"

namespace orvit::ui::macos_launcher {
namespace {

HotkeyAction press_down(bool& held, HotkeyFsm& machine, std::uint64_t now_ms) {
  if (held) return HotkeyAction::None;
  held = true;
  return machine.on_hotkey_down(now_ms);
}

HotkeyAction press_up(bool& held, HotkeyFsm& machine, std::uint64_t now_ms) {
  if (!held) return HotkeyAction::None;
  held = false;
  return machine.on_hotkey_up(now_ms);
}

HotkeyAction side_button(bool& held, HotkeyFsm& machine, std::int32_t kind, std::uint16_t code, std::uint64_t now_ms) {
  if (code != kSideButtonBack && code != kSideButtonForward) return HotkeyAction::None;
  return kind == static_cast<std::int32_t>(NativeInputKind::kOtherMouseDown) ? press_down(held, machine, now_ms)
                                                                             : press_up(held, machine, now_ms);
}

HotkeyAction modifier_change(bool& held, HotkeyFsm& machine, std::uint16_t code, std::uint64_t flags,
                             std::uint64_t now_ms) {
  if (code == kRightAltKeyCode || code == kFnKeyCode) {
    const std::uint64_t bit = code == kRightAltKeyCode ? kAltFlag : kFnFlag;
    return (flags & bit) != 0 ? press_down(held, machine, now_ms) : press_up(held, machine, now_ms);
  }
  if ((flags & (kControlFlag | kCommandFlag)) != 0 && held) {
    held = false;
    return machine.cancel_capture();
  }
  return HotkeyAction::None;
}

// The chord is one press that toggles: it starts a hands-free dictation (latched now, as the page's test button
// does) or commits the running one. Taking it through the machine as a 40 ms tap would leave a second-tap wait that
// the level loop cancels, or an idle machine that restarts instead of committing, depending on the tap mode.
HotkeyAction chord(HotkeyFsm& machine, std::uint64_t now_ms) {
  if (machine.state.is<HotkeyState::Idle>()) {
    machine.state = HotkeyState::HandsFreeLatched{std::nullopt, now_ms};
    return HotkeyAction::StartSpeculativeCapture;
  }
  machine.state = HotkeyState::Idle{};
  return HotkeyAction::CommitDictation;
}

HotkeyAction key_down(bool& held, HotkeyFsm& machine, HotkeyTrigger trigger, std::uint16_t code, std::uint64_t flags,
                      std::uint64_t now_ms) {
  if (code == kEscapeKeyCode) {
    held = false;
    if (machine.state.is<HotkeyState::Idle>()) return HotkeyAction::None;
    machine.state = HotkeyState::Idle{};
    return HotkeyAction::CancelCapture;
  }
  if (code == kSpaceKeyCode && (flags & kControlAltMask) == kControlAltMask && trigger == HotkeyTrigger::ChordSpace) {
    return chord(machine, now_ms);
  }
  if (machine.state.is<HotkeyState::Holding>() || machine.state.is<HotkeyState::AwaitSecondTap>()) {
    held = false;
    return machine.cancel_capture();
  }
  return HotkeyAction::None;
}

}  // namespace

HotkeyAction decode_native_input(bool& held, HotkeyFsm& machine, HotkeyTrigger trigger, DictationTapMode tap_mode,
                                 const MacNativeEvent::Input& event, std::uint64_t now_ms) {
  machine.mode = tap_mode;
  switch (static_cast<NativeInputKind>(event.kind)) {
    case NativeInputKind::kOtherMouseDown:
    case NativeInputKind::kOtherMouseUp:
      if (trigger != HotkeyTrigger::MouseSideButton) return HotkeyAction::None;
      return side_button(held, machine, event.kind, event.code, now_ms);
    case NativeInputKind::kFlagsChanged:
      if (trigger != HotkeyTrigger::FnOrRightAlt) return HotkeyAction::None;
      return modifier_change(held, machine, event.code, event.modifier_flags, now_ms);
    case NativeInputKind::kKeyDown:
      return key_down(held, machine, trigger, event.code, event.modifier_flags, now_ms);
  }
  return HotkeyAction::None;
}

}  // namespace orvit::ui::macos_launcher
