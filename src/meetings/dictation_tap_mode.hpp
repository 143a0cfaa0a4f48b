#pragma once
// How taps and holds of the dictation hotkey behave. Stored in the settings as "hold_or_single_tap_latch",
// "hold_and_double_tap" or "hold_only"; one byte with the values below.

#include <cstdint>

namespace orvit {

enum class DictationTapMode : std::uint8_t {
  HoldOrSingleTapLatch = 0,  // the default: hold commits, a tap latches hands-free
  HoldAndDoubleTap = 1,      // hold commits, a double tap latches hands-free
  HoldOnly = 2,              // hold commits, anything shorter cancels
};

}  // namespace orvit
