#pragma once
// The X server's raw key and button events in the shell's terms: the key codes, modifier flags and kinds that the
// input callback carries (orvit_native.h lists the table). Pure: the input feed hands it what the server reports,
// tests hand it key symbols.
//
// Threads: one translator belongs to one reader (the shell's loop).

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

namespace orvit::native_linux {

// Modifier flags as the input callback carries them.
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kAltFlag = 0x80000;
inline constexpr std::uint64_t kSuperFlag = 0x100000;

// The one code every key without a code of its own reports with kind 2 (outside the codes the launcher acts on).
inline constexpr std::uint16_t kOtherKeyCode = 0xFFFF;

struct ShellInputEvent {
  std::int32_t kind = 0;  // 1 modifier changed, 2 key down, 3 button down, 4 button up
  std::uint16_t code = 0;
  std::uint64_t modifier_flags = 0;  // the modifiers held after the event
  std::uint64_t time_ms = 0;         // when it happened (Unix epoch ms); the feed sets it, 0 when unknown
  friend bool operator==(const ShellInputEvent&, const ShellInputEvent&) = default;
};

class InputTranslator {
 public:
  // A key went down (`press`) or up. `keycode` is the server's key code (0..255; it tells repeats and which key
  // was released), `keysym` the key's symbol at its first level. Auto-repeat (a press of a key already down)
  // and the release of a key that is no modifier report nothing.
  std::optional<ShellInputEvent> on_key(unsigned keycode, unsigned long keysym, bool press);
  // A pointer button went down or up: 8 and 9 report codes 3 and 4, the middle button code 2, others nothing.
  std::optional<ShellInputEvent> on_button(unsigned button, bool press) const;

  std::uint64_t held_flags() const;

 private:
  // The flags an event of the modifier with `code` carries. For the dictation key (Right Alt) the Alt flag comes
  // from that key alone, so a Left Alt held across its tap cannot hide its release.
  std::uint64_t flags_for(std::uint16_t code) const;

  static constexpr std::size_t kKeyCodes = 256;
  std::bitset<kKeyCodes> down_;
  std::array<std::uint64_t, kKeyCodes> modifier_flag_of_down_{};  // the flag each held modifier key holds
  std::array<std::uint16_t, kKeyCodes> modifier_code_of_down_{};  // the code each held modifier key reports
};

}  // namespace orvit::native_linux
