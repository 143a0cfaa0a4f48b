// The input feed's translation of raw key and button events, and the notes of the program's own keys.

#include "native/linux/input_translate.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

#include "native/linux/posted_keys.hpp"

namespace orvit::native_linux {

void PrintTo(const ShellInputEvent& e, std::ostream* out) {
  *out << "{" << e.kind << ", " << e.code << ", 0x" << std::hex << e.modifier_flags << std::dec << "}";
}

namespace {

struct Step {
  unsigned keycode;
  unsigned long keysym;
  bool press;
  std::optional<ShellInputEvent> expected;
};

void run(const std::vector<Step>& steps) {
  InputTranslator t;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(t.on_key(s.keycode, s.keysym, s.press), s.expected) << "step " << i;
  }
}

constexpr unsigned kRightAlt = 108, kLeftAlt = 64, kLeftCtrl = 37, kRightCtrl = 105, kSpace = 65, kEsc = 9, kA = 38;

TEST(InputTranslator, ModifiersReportTheirCodeAndTheFlagsHeldAfterTheEvent) {
  run({
      {kRightAlt, XK_Alt_R, true, ShellInputEvent{1, 61, kAltFlag}},
      {kRightAlt, XK_Alt_R, true, std::nullopt},  // auto-repeat
      {kLeftCtrl, XK_Control_L, true, ShellInputEvent{1, 59, kAltFlag | kControlFlag}},
      {kRightCtrl, XK_Control_R, true, ShellInputEvent{1, 62, kAltFlag | kControlFlag}},
      {kLeftCtrl, XK_Control_L, false, ShellInputEvent{1, 59, kAltFlag | kControlFlag}},  // the right one still held
      {kRightCtrl, XK_Control_R, false, ShellInputEvent{1, 62, kAltFlag}},
      {kRightAlt, XK_Alt_R, false, ShellInputEvent{1, 61, 0}},
      {50, XK_Shift_L, true, ShellInputEvent{1, 56, kShiftFlag}},
      {62, XK_Shift_R, true, ShellInputEvent{1, 60, kShiftFlag}},
      {133, XK_Super_L, true, ShellInputEvent{1, 55, kShiftFlag | kSuperFlag}},
      {134, XK_Super_R, true, ShellInputEvent{1, 54, kShiftFlag | kSuperFlag}},
  });
}

TEST(InputTranslator, AltGrIsRightAltAndLeftAltHasItsOwnCode) {
  run({
      {kRightAlt, XK_ISO_Level3_Shift, true, ShellInputEvent{1, 61, kAltFlag}},
      {kLeftAlt, XK_Alt_L, true, ShellInputEvent{1, 58, kAltFlag}},
      {kRightAlt, XK_ISO_Level3_Shift, false, ShellInputEvent{1, 61, 0}},
      {kLeftAlt, XK_Alt_L, false, ShellInputEvent{1, 58, 0}},
  });
}

// The Alt flag of a Right Alt event says whether Right Alt itself is down: a Left Alt held across a tap must not turn
// its release into another press. Other events carry every held modifier as before.
TEST(InputTranslator, RightAltDownAndUpComeFromThatKeyAloneWhileLeftAltIsHeld) {
  for (const unsigned long right : {XK_Alt_R, XK_ISO_Level3_Shift}) {
    SCOPED_TRACE(right);
    run({
        {kLeftAlt, XK_Alt_L, true, ShellInputEvent{1, 58, kAltFlag}},
        {kRightAlt, right, true, ShellInputEvent{1, 61, kAltFlag}},
        {kRightAlt, right, false, ShellInputEvent{1, 61, 0}},
        {kA, XK_a, true, ShellInputEvent{2, kOtherKeyCode, kAltFlag}},
        {kRightAlt, right, true, ShellInputEvent{1, 61, kAltFlag}},
        {kLeftAlt, XK_Alt_L, false, ShellInputEvent{1, 58, kAltFlag}},  // Right Alt still down
        {kLeftCtrl, XK_Control_L, true, ShellInputEvent{1, 59, kAltFlag | kControlFlag}},
        {kRightAlt, right, false, ShellInputEvent{1, 61, kControlFlag}},
        {kLeftCtrl, XK_Control_L, false, ShellInputEvent{1, 59, 0}},
    });
  }
}

TEST(InputTranslator, KeysReportEscapeSpaceOrOneOtherCodeOnPressOnly) {
  run({
      {kLeftCtrl, XK_Control_L, true, ShellInputEvent{1, 59, kControlFlag}},
      {kLeftAlt, XK_Alt_L, true, ShellInputEvent{1, 58, kControlFlag | kAltFlag}},
      {kSpace, XK_space, true, ShellInputEvent{2, 49, kControlFlag | kAltFlag}},
      {kSpace, XK_space, true, std::nullopt},
      {kSpace, XK_space, false, std::nullopt},
      {kEsc, XK_Escape, true, ShellInputEvent{2, 53, kControlFlag | kAltFlag}},
      {kEsc, XK_Escape, false, std::nullopt},
      {kA, XK_a, true, ShellInputEvent{2, kOtherKeyCode, kControlFlag | kAltFlag}},
      {172, XF86XK_AudioPlay, true, ShellInputEvent{2, kOtherKeyCode, kControlFlag | kAltFlag}},
      {200, 0 /* NoSymbol */, true, ShellInputEvent{2, kOtherKeyCode, kControlFlag | kAltFlag}},
      {kA, XK_a, false, std::nullopt},
      {999, XK_a, true, std::nullopt},  // no such key code
  });
}

TEST(InputTranslator, SideAndMiddleButtonsOnly) {
  InputTranslator t;
  EXPECT_EQ(t.on_button(8, true), (ShellInputEvent{3, 3, 0}));
  EXPECT_EQ(t.on_button(8, false), (ShellInputEvent{4, 3, 0}));
  EXPECT_EQ(t.on_button(9, true), (ShellInputEvent{3, 4, 0}));
  EXPECT_EQ(t.on_button(9, false), (ShellInputEvent{4, 4, 0}));
  EXPECT_EQ(t.on_button(2, true), (ShellInputEvent{3, 2, 0}));
  for (unsigned button : {1u, 3u, 4u, 5u, 6u, 7u, 10u}) {
    EXPECT_EQ(t.on_button(button, true), std::nullopt) << button;
    EXPECT_EQ(t.on_button(button, false), std::nullopt) << button;
  }
  ASSERT_TRUE(t.on_key(kLeftCtrl, XK_Control_L, true));
  EXPECT_EQ(t.on_button(9, true), (ShellInputEvent{3, 4, kControlFlag}));
}

TEST(PostedKeyNotes, ANoteMatchesOneEventOfItsKeyAndDirectionStampedWithinASecondAfterThePost) {
  // Key codes no real keyboard posts, so notes of other tests in this process do not interfere.
  const ServerTimeMs t0 = 5'000;
  note_posted_key(250, true, t0);
  note_posted_key(251, true, t0);
  note_posted_key(251, false, t0);
  EXPECT_FALSE(take_posted_key(251, true, t0 - 1));  // the user's press, read late, came before the post
  EXPECT_TRUE(take_posted_key(251, true, t0));
  EXPECT_FALSE(take_posted_key(251, true, t0 + 5));  // one note, one event
  EXPECT_TRUE(take_posted_key(251, false, t0 + 1000));
  EXPECT_FALSE(take_posted_key(250, false, t0 + 20));   // its release was never noted
  EXPECT_FALSE(take_posted_key(250, true, t0 + 1001));  // expired
  EXPECT_FALSE(take_posted_key(250, true, t0 + 10));    // and dropped by the later event

  // Server time wraps around.
  const ServerTimeMs late = 0xFFFFFF00u;
  note_posted_key(252, true, late);
  EXPECT_TRUE(take_posted_key(252, true, late + 0x200));
}

}  // namespace
}  // namespace orvit::native_linux
