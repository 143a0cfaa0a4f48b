#pragma once
// The dictation hotkey state machine. Pure: it reads no clock, starts no timer and touches no audio. Callers
// pass wall-clock milliseconds and carry out the returned action. Every elapsed time is the saturating
// difference of two caller times (0 when the clock went backwards).
//
// Threads: no lock of its own. Its owner keeps it behind one mutex and holds it for the whole read-modify-write
// of one event, never across a wait; the action runs after the mutex is released. Constant time, no allocation.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvit {

// How taps and holds of the hotkey behave. Stored in the settings as "hold_or_single_tap_latch",
// "hold_and_double_tap", "hold_only".
enum class DictationTapMode { HoldOrSingleTapLatch, HoldAndDoubleTap, HoldOnly };

// The numbers are shared with the runtime and the local API.
enum class HotkeyAction : std::uint8_t {
  None = 0,
  StartSpeculativeCapture = 1,  // start dictation capture from the pre-roll, show the listening pill
  LatchHandsFree = 2,           // keep capturing after the release
  CommitDictation = 3,          // stop capture, encode and transcribe
  CancelCapture = 4,            // stop capture and discard it
};

// Thresholds in milliseconds.
inline constexpr std::uint64_t kHoldToCommitMs = 320;     // held this long or longer commits on release
inline constexpr std::uint64_t kDeadBandMinMs = 311;      // 311..319 cancels on release; under 311 is a tap
inline constexpr std::uint64_t kSecondTapWindowMs = 281;  // double-tap mode: a second press sooner latches
inline constexpr std::uint64_t kFollowUpGuardMs = 381;    // single-tap latch: a press sooner does not end it

struct HotkeyState {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  // The key went down at `down_at`; its release has not been seen.
  struct Holding {
    std::uint64_t down_at = 0;
    bool operator==(const Holding&) const = default;
  };
  // Double-tap mode only: a first tap was released at `first_up_at`; capture runs while a second tap is awaited.
  struct AwaitSecondTap {
    std::uint64_t first_up_at = 0;
    bool operator==(const AwaitSecondTap&) const = default;
  };
  // Hands-free dictation latched at `latched_at`; `follow_up_down` is set once the press that ends it went down.
  struct HandsFreeLatched {
    std::optional<std::uint64_t> follow_up_down;
    std::uint64_t latched_at = 0;
    bool operator==(const HandsFreeLatched&) const = default;
  };

  std::variant<Idle, Holding, AwaitSecondTap, HandsFreeLatched> value;

  HotkeyState() = default;
  template <class S>
  requires(!std::is_same_v<std::remove_cvref_t<S>, HotkeyState>) HotkeyState(S&& s)
      : value(std::forward<S>(s)) {}  // NOLINT: implicit from any one state

  template <class S>
  bool is() const {
    return std::holds_alternative<S>(value);
  }
  template <class S>
  const S* get_if() const {
    return std::get_if<S>(&value);
  }
  bool operator==(const HotkeyState&) const = default;
};

struct HotkeyFsm {
  HotkeyState state;
  // The owner copies the configured mode in before every native event.
  DictationTapMode mode = DictationTapMode::HoldOrSingleTapLatch;

  HotkeyAction on_hotkey_down(std::uint64_t now_ms);
  HotkeyAction on_hotkey_up(std::uint64_t now_ms);
  // The press belongs to another shortcut (a chord) and must not dictate.
  HotkeyAction cancel_capture();
  // Ends a second-tap wait that has lasted 281 ms or more: back to Idle with CancelCapture; otherwise None.
  // The level meter loop calls it on each of its turns.
  HotkeyAction expire_second_tap_wait(std::uint64_t now_ms);
};

}  // namespace orvit
