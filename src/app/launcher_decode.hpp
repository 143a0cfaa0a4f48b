#pragma once
// How the launcher turns one native input event into a hotkey action: a pure function of the press state it keeps,
// the hotkey machine, the two dictation settings, the event and the time. The launcher calls it with the machine's
// mutex held and runs the action after releasing it.

#include <cstdint>

#include "detect/hotkey_fsm.hpp"
#include "native/core/native_event.hpp"
#include "runtime/config.hpp"

namespace orvit::ui::macos_launcher {

// Key codes and modifier flags as the shell reports them.
inline constexpr std::uint16_t kRightAltKeyCode = 61;  // right Option on a Mac keyboard
inline constexpr std::uint16_t kFnKeyCode = 63;
inline constexpr std::uint16_t kEscapeKeyCode = 53;
inline constexpr std::uint16_t kSpaceKeyCode = 49;
inline constexpr std::uint64_t kAltFlag = 0x80000;
inline constexpr std::uint64_t kFnFlag = 0x800000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;  // Super on Linux
inline constexpr std::uint64_t kControlAltMask = kControlFlag | kAltFlag;
// The two side buttons of a mouse, as the shell numbers them.
inline constexpr std::uint16_t kSideButtonBack = 3;
inline constexpr std::uint16_t kSideButtonForward = 4;

// Decodes one input event. `held` (owned by the launcher, initially false) is whether a hotkey press reported as
// down has not yet been reported as up; it turns repeated and unpaired events into one down and one up per press.
// Sets the machine's mode to `tap_mode` first, then, by kind:
// - side button down/up (trigger "mouse_side_button", buttons 3 or 4): key-down once per press, key-up once;
// - modifier change (trigger "fn_or_right_alt"): Right Alt or Fn down/up by its flag bit; any other modifier with
//   Control or Command held during a press cancels it (the press became part of a shortcut);
// - key down (any trigger): Escape cancels a running dictation; the chord Ctrl+Alt+Space (trigger "chord_space")
//   starts hands-free dictation from Idle and commits it otherwise, whatever the tap mode; any other key cancels a
//   held press or a second-tap wait, never a hands-free dictation.
// Other kinds do nothing. Returns the action to run (None for nothing).
HotkeyAction decode_native_input(bool& held, HotkeyFsm& machine, HotkeyTrigger trigger, DictationTapMode tap_mode,
                                 const MacNativeEvent::Input& event, std::uint64_t now_ms);

}  // namespace orvit::ui::macos_launcher
