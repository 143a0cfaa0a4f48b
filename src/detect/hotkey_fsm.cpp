#include "detect/hotkey_fsm.hpp"

namespace orvit {

namespace {

std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

HotkeyAction HotkeyFsm::on_hotkey_down(std::uint64_t now_ms) {
  using S = HotkeyState;
  if (state.is<S::Idle>()) {
    state = S::Holding{now_ms};
    return HotkeyAction::StartSpeculativeCapture;
  }
  if (const auto* wait = state.get_if<S::AwaitSecondTap>()) {
    if (elapsed(now_ms, wait->first_up_at) < kSecondTapWindowMs) {
      state = S::HandsFreeLatched{std::nullopt, now_ms};
      return HotkeyAction::LatchHandsFree;
    }
    state = S::Holding{now_ms};
    return HotkeyAction::StartSpeculativeCapture;
  }
  if (const auto* latched = state.get_if<S::HandsFreeLatched>()) {
    const bool guarded =
        mode == DictationTapMode::HoldOrSingleTapLatch && elapsed(now_ms, latched->latched_at) < kFollowUpGuardMs;
    state = S::HandsFreeLatched{guarded ? std::nullopt : std::optional<std::uint64_t>(now_ms), latched->latched_at};
    return HotkeyAction::None;
  }
  return HotkeyAction::None;  // Holding: key repeat or a missed release
}

HotkeyAction HotkeyFsm::on_hotkey_up(std::uint64_t now_ms) {
  using S = HotkeyState;
  if (const auto* latched = state.get_if<S::HandsFreeLatched>()) {
    if (!latched->follow_up_down) return HotkeyAction::None;
    state = S::Idle{};
    return HotkeyAction::CommitDictation;
  }
  const auto* holding = state.get_if<S::Holding>();
  if (holding == nullptr) return HotkeyAction::None;  // Idle, AwaitSecondTap
  const std::uint64_t held = elapsed(now_ms, holding->down_at);
  if (held >= kHoldToCommitMs) {
    state = S::Idle{};
    return HotkeyAction::CommitDictation;
  }
  if (held >= kDeadBandMinMs) {
    state = S::Idle{};
    return HotkeyAction::CancelCapture;
  }
  switch (mode) {
    case DictationTapMode::HoldOrSingleTapLatch:
      state = S::HandsFreeLatched{std::nullopt, now_ms};
      return HotkeyAction::LatchHandsFree;
    case DictationTapMode::HoldAndDoubleTap:
      state = S::AwaitSecondTap{now_ms};
      return HotkeyAction::None;
    case DictationTapMode::HoldOnly:
      break;
  }
  state = S::Idle{};
  return HotkeyAction::CancelCapture;
}

HotkeyAction HotkeyFsm::cancel_capture() {
  using S = HotkeyState;
  if (state.is<S::Holding>() || state.is<S::AwaitSecondTap>()) {
    state = S::Idle{};
    return HotkeyAction::CancelCapture;
  }
  return HotkeyAction::None;
}

HotkeyAction HotkeyFsm::expire_second_tap_wait(std::uint64_t now_ms) {
  const auto* wait = state.get_if<HotkeyState::AwaitSecondTap>();
  if (wait == nullptr || elapsed(now_ms, wait->first_up_at) < kSecondTapWindowMs) return HotkeyAction::None;
  state = HotkeyState::Idle{};
  return HotkeyAction::CancelCapture;
}

}  // namespace orvit
