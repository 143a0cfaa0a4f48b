#pragma once
// Keeps AltGr typing from starting a dictation. Where the dictation key (Right Alt) is AltGr in the keyboard group in
// use (ISO_Level3_Shift: German, French, Polish, Nordic and other layouts), its press is held back for
// kAltGrHoldBackMs, as long as a press must be held to dictate, so that nothing shows before it is a real hold:
// - its release within that span, with no other key, is a tap: the press and the release are reported together;
// - another key within that span means the user types an AltGr character: the press is never reported, so nothing
//   dictates (its later release reaches the core unpaired, which the core ignores);
// - a press held alone for the whole span is reported when the span ends, and everything after it as usual.
// Where Right Alt is a plain Alt key nothing is held back. The span is measured by the feed's timer. A press
// reported late keeps its own time, so the span counts toward the hold; its first kAltGrHoldBackMs are then heard
// through the capture's pre-roll.
//
// Pure: the feed hands it every translated event and calls expire() when the timer it armed runs out.
// Threads: one hold-back belongs to one reader (the shell's loop).

#include <array>
#include <cstddef>
#include <optional>

#include "native/linux/input_translate.hpp"

namespace orvit::native_linux {

inline constexpr unsigned kAltGrHoldBackMs = 320;

class AltGrHoldBack {
 public:
  struct Outcome {
    std::array<ShellInputEvent, 2> events{};  // to report, in order
    std::size_t count = 0;
    bool arm_timer = false;     // a press is now held back: start the span's timer
    bool disarm_timer = false;  // the held press was settled early: stop that timer
  };

  // One translated event. `key_is_altgr` tells whether the key behind a dictation-key press is AltGr in the current
  // keyboard map (read only for that press).
  Outcome on_event(const ShellInputEvent& event, bool key_is_altgr);
  // The span has run out: the held press, if one is still held back.
  std::optional<ShellInputEvent> expire();
  bool holding() const { return held_.has_value(); }

 private:
  std::optional<ShellInputEvent> held_;
};

}  // namespace orvit::native_linux
