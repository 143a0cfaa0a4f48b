#include "native/linux/input_translate.hpp"

#include <X11/keysym.h>

namespace orvit::native_linux {
namespace {

struct ModifierKey {
  unsigned long keysym;
  std::uint16_t code;
  std::uint64_t flag;
};

// Right Alt is the dictation key; keyboards whose Right Alt is AltGr report it as ISO_Level3_Shift.
constexpr ModifierKey kModifierKeys[] = {
    {XK_Alt_R, 61, kAltFlag},         {XK_ISO_Level3_Shift, 61, kAltFlag}, {XK_Alt_L, 58, kAltFlag},
    {XK_Control_L, 59, kControlFlag}, {XK_Control_R, 62, kControlFlag},    {XK_Super_L, 55, kSuperFlag},
    {XK_Super_R, 54, kSuperFlag},     {XK_Shift_L, 56, kShiftFlag},        {XK_Shift_R, 60, kShiftFlag},
};

const ModifierKey* find_modifier(unsigned long keysym) {
  for (const auto& m : kModifierKeys) {
    if (m.keysym == keysym) return &m;
  }
  return nullptr;
}

constexpr std::uint16_t kRightAltCode = 61;
constexpr std::uint16_t kEscapeCode = 53;
constexpr std::uint16_t kSpaceCode = 49;

}  // namespace

std::uint64_t InputTranslator::held_flags() const {
  std::uint64_t flags = 0;
  for (const std::uint64_t f : modifier_flag_of_down_) flags |= f;
  return flags;
}

std::uint64_t InputTranslator::flags_for(std::uint16_t code) const {
  if (code != kRightAltCode) return held_flags();
  std::uint64_t flags = 0;
  for (std::size_t k = 0; k < kKeyCodes; ++k) {
    const std::uint64_t f = modifier_flag_of_down_[k];
    flags |= modifier_code_of_down_[k] == kRightAltCode ? f : f & ~kAltFlag;
  }
  return flags;
}

std::optional<ShellInputEvent> InputTranslator::on_key(unsigned keycode, unsigned long keysym, bool press) {
  if (keycode >= kKeyCodes) return std::nullopt;
  const ModifierKey* modifier = find_modifier(keysym);
  if (press) {
    if (down_.test(keycode)) return std::nullopt;  // auto-repeat
    down_.set(keycode);
    if (modifier != nullptr) {
      modifier_flag_of_down_[keycode] = modifier->flag;
      modifier_code_of_down_[keycode] = modifier->code;
      return ShellInputEvent{1, modifier->code, flags_for(modifier->code)};
    }
    const std::uint16_t code = keysym == XK_Escape ? kEscapeCode : keysym == XK_space ? kSpaceCode : kOtherKeyCode;
    return ShellInputEvent{2, code, held_flags()};
  }
  down_.reset(keycode);
  modifier_flag_of_down_[keycode] = 0;
  modifier_code_of_down_[keycode] = 0;
  if (modifier == nullptr) return std::nullopt;
  return ShellInputEvent{1, modifier->code, flags_for(modifier->code)};
}

std::optional<ShellInputEvent> InputTranslator::on_button(unsigned button, bool press) const {
  std::uint16_t code = 0;
  switch (button) {
    case 2:
      code = 2;
      break;
    case 8:
      code = 3;
      break;
    case 9:
      code = 4;
      break;
    default:
      return std::nullopt;
  }
  return ShellInputEvent{press ? 3 : 4, code, held_flags()};
}

}  // namespace orvit::native_linux
