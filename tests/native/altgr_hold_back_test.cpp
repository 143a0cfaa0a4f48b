// The AltGr hold-back: which dictation-key presses reach the core, and when.

#include "native/linux/altgr_hold_back.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvit::native_linux {

void PrintTo(const ShellInputEvent& e, std::ostream* out);  // input_translate_test.cpp

namespace {

const ShellInputEvent kDown{1, 61, kAltFlag};
const ShellInputEvent kUp{1, 61, 0};
const ShellInputEvent kQ{2, kOtherKeyCode, kAltFlag};
const ShellInputEvent kShift{1, 56, kAltFlag | kShiftFlag};
const ShellInputEvent kSideButton{3, 3, kAltFlag};

// One step: an event (or, with `expire`, the span running out) and what is reported with the timer's change.
struct Step {
  std::optional<ShellInputEvent> event;  // nullopt: the span runs out
  std::vector<ShellInputEvent> reported;
  std::string timer;  // "arm", "disarm" or ""
};

void run(bool altgr, const std::vector<Step>& steps) {
  AltGrHoldBack hold_back;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    std::vector<ShellInputEvent> reported;
    std::string timer;
    if (s.event) {
      const auto out = hold_back.on_event(*s.event, altgr);
      reported.assign(out.events.begin(), out.events.begin() + static_cast<std::ptrdiff_t>(out.count));
      timer = out.arm_timer ? "arm" : out.disarm_timer ? "disarm" : "";
    } else if (auto held = hold_back.expire()) {
      reported.push_back(*held);
    }
    EXPECT_EQ(reported, s.reported) << "step " << i;
    EXPECT_EQ(timer, s.timer) << "step " << i;
  }
  EXPECT_FALSE(hold_back.holding());
}

TEST(AltGrHoldBack, ATapWithinTheSpanIsReportedWholeAtItsRelease) {
  run(true, {{kDown, {}, "arm"}, {kSideButton, {kSideButton}, ""}, {kUp, {kDown, kUp}, "disarm"}, {{}, {}, ""}});
}

TEST(AltGrHoldBack, AnotherKeyWithinTheSpanIsTypingAndThePressIsNeverReported) {
  run(true, {{kDown, {}, "arm"}, {kQ, {kQ}, "disarm"}, {{}, {}, ""}, {kUp, {kUp}, ""}});
  run(true, {{kDown, {}, "arm"}, {kShift, {kShift}, "disarm"}, {kQ, {kQ}, ""}, {kUp, {kUp}, ""}});
}

TEST(AltGrHoldBack, APressHeldAloneThroughTheSpanIsReportedWhenItEnds) {
  run(true, {{kDown, {}, "arm"}, {{}, {kDown}, ""}, {kQ, {kQ}, ""}, {kUp, {kUp}, ""}});
}

TEST(AltGrHoldBack, APlainRightAltAndOtherEventsPassAtOnce) {
  run(false, {{kDown, {kDown}, ""}, {kQ, {kQ}, ""}, {kUp, {kUp}, ""}});
  run(true, {{kQ, {kQ}, ""}, {kShift, {kShift}, ""}, {kUp, {kUp}, ""}, {kSideButton, {kSideButton}, ""}});
}

}  // namespace
}  // namespace orvit::native_linux
