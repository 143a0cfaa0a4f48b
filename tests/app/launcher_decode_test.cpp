// The launcher's decoding of native input into hotkey actions: scenarios of events with their times and the action
// each one gives.

#include "app/launcher_decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvit::ui::macos_launcher {
namespace {

using A = HotkeyAction;
using S = HotkeyState;
using In = MacNativeEvent::Input;

constexpr std::uint16_t kOtherKey = 0xFFFF;
constexpr std::uint64_t kAlt = kAltFlag, kCtrl = kControlFlag, kSuper = kCommandFlag, kShift = 0x20000;

// Event constructors in the shell's terms.
In modifier(std::uint16_t code, std::uint64_t flags) { return In{1, code, flags}; }
In key(std::uint16_t code, std::uint64_t flags = 0) { return In{2, code, flags}; }
In button_down(std::uint16_t code) { return In{3, code, 0}; }
In button_up(std::uint16_t code) { return In{4, code, 0}; }
const In kRightAltDown = modifier(61, kAlt), kRightAltUp = modifier(61, 0);

struct Step {
  In event;
  std::uint64_t at_ms;
  A expected;
};

struct Scenario {
  std::string name;
  HotkeyTrigger trigger;
  DictationTapMode mode;
  std::vector<Step> steps;
  S final_state;
};

void run(const Scenario& s, S initial = S::Idle{}) {
  HotkeyFsm machine{initial, DictationTapMode::HoldOrSingleTapLatch};
  bool held = false;
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    EXPECT_EQ(decode_native_input(held, machine, s.trigger, s.mode, step.event, step.at_ms), step.expected)
        << s.name << ", step " << i;
    EXPECT_EQ(machine.mode, s.mode);
  }
  EXPECT_EQ(machine.state, s.final_state) << s.name;
}

constexpr auto kRightAltTrigger = HotkeyTrigger::FnOrRightAlt;
constexpr auto kChord = HotkeyTrigger::ChordSpace;
constexpr auto kMouse = HotkeyTrigger::MouseSideButton;
constexpr auto kLatch = DictationTapMode::HoldOrSingleTapLatch;
constexpr auto kDouble = DictationTapMode::HoldAndDoubleTap;
constexpr auto kHoldOnly = DictationTapMode::HoldOnly;

TEST(LauncherDecode, RightAltPressesAndWhatEndsThem) {
  const Scenario scenarios[] = {
      {"down, repeat, up: one down, one up",
       kRightAltTrigger,
       kLatch,
       {{kRightAltDown, 100, A::StartSpeculativeCapture},
        {kRightAltDown, 150, A::None},
        {kRightAltDown, 400, A::None},
        {kRightAltUp, 600, A::CommitDictation},
        {kRightAltUp, 650, A::None}},
       S::Idle{}},
      {"Ctrl while held cancels; the release then does nothing",
       kRightAltTrigger,
       kLatch,
       {{kRightAltDown, 100, A::StartSpeculativeCapture},
        {modifier(59, kAlt | kCtrl), 200, A::CancelCapture},
        {kRightAltUp, 900, A::None}},
       S::Idle{}},
      {"Super while held cancels, Shift does not",
       kRightAltTrigger,
       kHoldOnly,
       {{kRightAltDown, 100, A::StartSpeculativeCapture},
        {modifier(56, kAlt | kShift), 150, A::None},
        {modifier(55, kAlt | kShift | kSuper), 200, A::CancelCapture}},
       S::Idle{}},
      {"Ctrl with no press held does nothing; Left Alt is not the hotkey",
       kRightAltTrigger,
       kLatch,
       {{modifier(59, kCtrl), 100, A::None}, {modifier(58, kAlt | kCtrl), 150, A::None}},
       S::Idle{}},
      {"Fn works by its own bit",
       kRightAltTrigger,
       kLatch,
       {{modifier(63, 0x800000), 100, A::StartSpeculativeCapture}, {modifier(63, 0), 200, A::LatchHandsFree}},
       S::HandsFreeLatched{std::nullopt, 200}},
      {"a short tap in double-tap mode waits for the second tap",
       kRightAltTrigger,
       kDouble,
       {{kRightAltDown, 100, A::StartSpeculativeCapture}, {kRightAltUp, 200, A::None}},
       S::AwaitSecondTap{200}},
      {"typing cancels a held press",
       kRightAltTrigger,
       kLatch,
       {{kRightAltDown, 100, A::StartSpeculativeCapture},
        {key(kOtherKey, kAlt), 150, A::CancelCapture},
        {kRightAltUp, 700, A::None}},
       S::Idle{}},
      {"typing cancels a second-tap wait",
       kRightAltTrigger,
       kDouble,
       {{kRightAltDown, 100, A::StartSpeculativeCapture},
        {kRightAltUp, 200, A::None},
        {key(kOtherKey), 250, A::CancelCapture}},
       S::Idle{}},
      {"typing does not end a hands-free dictation; the next press does",
       kRightAltTrigger,
       kLatch,
       {{kRightAltDown, 100, A::StartSpeculativeCapture},
        {kRightAltUp, 200, A::LatchHandsFree},
        {key(kOtherKey), 300, A::None},
        {key(49), 400, A::None},
        {kRightAltDown, 1000, A::None},
        {kRightAltUp, 1100, A::CommitDictation}},
       S::Idle{}},
      {"side buttons and the chord are not this trigger's",
       kRightAltTrigger,
       kLatch,
       {{button_down(3), 100, A::None}, {key(49, kCtrl | kAlt), 200, A::None}},
       S::Idle{}},
  };
  for (const auto& s : scenarios) run(s);
}

TEST(LauncherDecode, EscapeCancelsARunningDictationOnly) {
  run({"Esc when idle", kRightAltTrigger, kLatch, {{key(53), 100, A::None}}, S::Idle{}});
  run({"Esc while latched", kChord, kLatch, {{key(53), 100, A::CancelCapture}}, S::Idle{}},
      S::HandsFreeLatched{std::nullopt, 50});
  run({"Esc while held, then the release does nothing",
       kRightAltTrigger,
       kLatch,
       {{kRightAltDown, 100, A::StartSpeculativeCapture},
        {key(53, kAlt), 200, A::CancelCapture},
        {kRightAltUp, 300, A::None}},
       S::Idle{}});
}

TEST(LauncherDecode, SideButtonsUnderTheMouseTrigger) {
  const Scenario scenarios[] = {
      {"button 3 down, repeat, up",
       kMouse,
       kLatch,
       {{button_down(3), 100, A::StartSpeculativeCapture},
        {button_down(3), 150, A::None},
        {button_up(3), 600, A::CommitDictation}},
       S::Idle{}},
      {"button 4 acts the same",
       kMouse,
       kHoldOnly,
       {{button_down(4), 100, A::StartSpeculativeCapture}, {button_up(4), 500, A::CommitDictation}},
       S::Idle{}},
      {"the middle button, an unpaired up and the keyboard's modifiers do nothing",
       kMouse,
       kLatch,
       {{button_down(2), 100, A::None},
        {button_up(2), 150, A::None},
        {button_up(3), 200, A::None},
        {kRightAltDown, 300, A::None},
        {modifier(59, kCtrl | kAlt), 350, A::None}},
       S::Idle{}},
  };
  for (const auto& s : scenarios) run(s);
}

TEST(LauncherDecode, TheChordAlternatesStartAndCommitInEveryTapMode) {
  const In chord = key(49, kCtrl | kAlt);
  for (const auto mode : {kLatch, kDouble, kHoldOnly}) {
    HotkeyFsm machine{S::Idle{}, kLatch};
    bool held = false;
    for (std::uint64_t start : {1'000u, 5'000u}) {
      EXPECT_EQ(decode_native_input(held, machine, kChord, mode, chord, start), A::StartSpeculativeCapture);
      EXPECT_EQ(machine.state, (S::HandsFreeLatched{std::nullopt, start}));
      // The level loop's second-tap check finds nothing to end, however long the dictation runs.
      EXPECT_EQ(machine.expire_second_tap_wait(start + 281), A::None);
      EXPECT_EQ(machine.expire_second_tap_wait(start + 2'000), A::None);
      // Typing does not end it; the next chord commits it.
      EXPECT_EQ(decode_native_input(held, machine, kChord, mode, key(kOtherKey), start + 2'100), A::None);
      EXPECT_EQ(decode_native_input(held, machine, kChord, mode, chord, start + 3'000), A::CommitDictation);
      EXPECT_TRUE(machine.state.is<S::Idle>());
    }
  }
  // Space needs both Ctrl and Alt; without them it is just a key.
  run({"space alone", kChord, kLatch, {{key(49, kCtrl), 100, A::None}, {key(49, kAlt), 200, A::None}}, S::Idle{}});
}

}  // namespace
}  // namespace orvit::ui::macos_launcher
