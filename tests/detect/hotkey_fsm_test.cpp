#include "detect/hotkey_fsm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvit {
namespace {

using A = HotkeyAction;
using S = HotkeyState;
constexpr DictationTapMode kLatch = DictationTapMode::HoldOrSingleTapLatch;
constexpr DictationTapMode kDouble = DictationTapMode::HoldAndDoubleTap;
constexpr DictationTapMode kHoldOnly = DictationTapMode::HoldOnly;

std::string mode_name(DictationTapMode m) { return m == kLatch ? "latch" : m == kDouble ? "double-tap" : "hold-only"; }

TEST(HotkeyFsm, SingleTapLatchWalkthrough) {
  HotkeyFsm fsm{S::Idle{}, kLatch};
  EXPECT_EQ(fsm.on_hotkey_down(100), A::StartSpeculativeCapture);
  EXPECT_EQ(fsm.on_hotkey_down(150), A::None);  // key repeat
  EXPECT_EQ(fsm.on_hotkey_up(600), A::CommitDictation);
  EXPECT_EQ(fsm.on_hotkey_down(1'000), A::StartSpeculativeCapture);
  EXPECT_EQ(fsm.on_hotkey_up(1'120), A::LatchHandsFree);
  EXPECT_EQ(fsm.state, (S::HandsFreeLatched{std::nullopt, 1'120}));
  EXPECT_EQ(fsm.on_hotkey_down(3'000), A::None);
  EXPECT_EQ(fsm.on_hotkey_up(3'100), A::CommitDictation);
  EXPECT_EQ(fsm.on_hotkey_down(4'000), A::StartSpeculativeCapture);
  EXPECT_EQ(fsm.cancel_capture(), A::CancelCapture);
  EXPECT_TRUE(fsm.state.is<S::Idle>());
  EXPECT_EQ(fsm.on_hotkey_up(4'100), A::None);
}

TEST(HotkeyFsm, ReleaseBoundariesForEveryMode) {
  struct Case {
    DictationTapMode mode;
    std::uint64_t held_ms;
    A action;
    S state_after;  // release at 1,000 + held
  };
  const std::vector<Case> cases = {
      {kLatch, 320, A::CommitDictation, S::Idle{}},
      {kLatch, 319, A::CancelCapture, S::Idle{}},
      {kLatch, 311, A::CancelCapture, S::Idle{}},
      {kLatch, 310, A::LatchHandsFree, S::HandsFreeLatched{std::nullopt, 1'310}},
      {kDouble, 320, A::CommitDictation, S::Idle{}},
      {kDouble, 319, A::CancelCapture, S::Idle{}},
      {kDouble, 311, A::CancelCapture, S::Idle{}},
      {kDouble, 310, A::None, S::AwaitSecondTap{1'310}},
      {kHoldOnly, 320, A::CommitDictation, S::Idle{}},
      {kHoldOnly, 319, A::CancelCapture, S::Idle{}},
      {kHoldOnly, 311, A::CancelCapture, S::Idle{}},
      {kHoldOnly, 310, A::CancelCapture, S::Idle{}},
      {kHoldOnly, 0, A::CancelCapture, S::Idle{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(mode_name(c.mode) + " held " + std::to_string(c.held_ms));
    HotkeyFsm fsm{S::Idle{}, c.mode};
    ASSERT_EQ(fsm.on_hotkey_down(1'000), A::StartSpeculativeCapture);
    EXPECT_EQ(fsm.on_hotkey_up(1'000 + c.held_ms), c.action);
    EXPECT_EQ(fsm.state, c.state_after);
  }
}

TEST(HotkeyFsm, SecondTapWindow) {
  struct Case {
    std::uint64_t gap_ms;
    A action;
    S state_after;
  };
  const std::vector<Case> cases = {
      {0, A::LatchHandsFree, S::HandsFreeLatched{std::nullopt, 2'000}},
      {280, A::LatchHandsFree, S::HandsFreeLatched{std::nullopt, 2'280}},
      {281, A::StartSpeculativeCapture, S::Holding{2'281}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("second press after " + std::to_string(c.gap_ms));
    HotkeyFsm fsm{S::AwaitSecondTap{2'000}, kDouble};
    EXPECT_EQ(fsm.on_hotkey_down(2'000 + c.gap_ms), c.action);
    EXPECT_EQ(fsm.state, c.state_after);
  }
  // The latch's own release does nothing; the next press, however soon, commits on release.
  HotkeyFsm fsm{S::AwaitSecondTap{2'000}, kDouble};
  fsm.on_hotkey_down(2'100);
  EXPECT_EQ(fsm.on_hotkey_up(2'150), A::None);
  EXPECT_EQ(fsm.on_hotkey_down(2'160), A::None);
  EXPECT_EQ(fsm.on_hotkey_up(2'170), A::CommitDictation);
  EXPECT_TRUE(fsm.state.is<S::Idle>());
}

TEST(HotkeyFsm, ExpiredSecondTapWaitIsCancelledFromOutside) {
  HotkeyFsm fsm{S::AwaitSecondTap{5'000}, kDouble};
  EXPECT_EQ(fsm.expire_second_tap_wait(5'280), A::None);
  EXPECT_EQ(fsm.on_hotkey_up(5'280), A::None);
  EXPECT_EQ(fsm.expire_second_tap_wait(5'281), A::CancelCapture);
  EXPECT_TRUE(fsm.state.is<S::Idle>());
  EXPECT_EQ(fsm.expire_second_tap_wait(9'000), A::None);
}

TEST(HotkeyFsm, FollowUpGuardAfterLatchingByMode) {
  struct Case {
    DictationTapMode mode;
    std::uint64_t after_latch_ms;
    A release_action;
  };
  const std::vector<Case> cases = {
      {kLatch, 380, A::None},
      {kLatch, 381, A::CommitDictation},
      {kDouble, 0, A::CommitDictation},
      {kDouble, 380, A::CommitDictation},
      {kHoldOnly, 10, A::CommitDictation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(mode_name(c.mode) + " press " + std::to_string(c.after_latch_ms) + " ms after latching");
    HotkeyFsm fsm{S::HandsFreeLatched{std::nullopt, 10'000}, c.mode};
    EXPECT_EQ(fsm.on_hotkey_down(10'000 + c.after_latch_ms), A::None);
    EXPECT_EQ(fsm.on_hotkey_up(10'000 + c.after_latch_ms + 50), c.release_action);
    if (c.release_action == A::None) {
      EXPECT_EQ(fsm.state, (S::HandsFreeLatched{std::nullopt, 10'000}));
    } else {
      EXPECT_TRUE(fsm.state.is<S::Idle>());
    }
  }
  // A guarded press clears a follow-up armed earlier (the state is written by its owner here).
  HotkeyFsm fsm{S::HandsFreeLatched{7, 10'000}, kLatch};
  EXPECT_EQ(fsm.on_hotkey_down(10'100), A::None);
  EXPECT_EQ(fsm.state, (S::HandsFreeLatched{std::nullopt, 10'000}));
}

TEST(HotkeyFsm, CancelAndBackwardClock) {
  struct Case {
    S before;
    A action;
    S after;
  };
  const std::vector<Case> cases = {
      {S::Idle{}, A::None, S::Idle{}},
      {S::Holding{5}, A::CancelCapture, S::Idle{}},
      {S::AwaitSecondTap{5}, A::CancelCapture, S::Idle{}},
      {S::HandsFreeLatched{std::nullopt, 5}, A::None, S::HandsFreeLatched{std::nullopt, 5}},
  };
  for (const auto& c : cases) {
    HotkeyFsm fsm{c.before, kLatch};
    EXPECT_EQ(fsm.cancel_capture(), c.action);
    EXPECT_EQ(fsm.state, c.after);
  }
  // A clock that jumps backwards makes the hold 0 ms long: a tap.
  HotkeyFsm fsm{S::Idle{}, kLatch};
  fsm.on_hotkey_down(50'000);
  EXPECT_EQ(fsm.on_hotkey_up(10'000), A::LatchHandsFree);
  // ...and a press "before" the latch is inside the guard.
  EXPECT_EQ(fsm.on_hotkey_down(1'000), A::None);
  EXPECT_EQ(fsm.on_hotkey_up(90'000), A::None);
}

}  // namespace
}  // namespace orvit
