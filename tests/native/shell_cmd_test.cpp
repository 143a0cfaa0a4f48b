// Dispatching shell commands to the C interface, against the fake native layer.

#include "native/core/shell_cmd.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_native/fake_native.hpp"

using orvit::platform::macos_imp::dispatch_shell_cmd;
using orvit::platform::macos_imp::ShellCmd;
using namespace std::string_literals;
using ::testing::ElementsAre;

TEST(DispatchShellCmd, EachCommandCallsItsSetterInDispatchOrder) {
  orvit::fake_native::reset();
  const ShellCmd commands[] = {
      {ShellCmd::SetBannerVisible{true, 296, 54}},  {ShellCmd::SetPillVisible{false, 356, 60}},
      {ShellCmd::SetMenubarBadge{"REC 12:04"}},     {ShellCmd::SetMenubarBadge{""}},
      {ShellCmd::SetMinimizeOnClose{true}},         {ShellCmd::ShowMainWindow{}},
      {ShellCmd::SetBannerVisible{false, 0.5, -1}}, {ShellCmd::Quit{}},
  };
  for (const auto& cmd : commands) dispatch_shell_cmd(cmd);
  EXPECT_THAT(
      orvit::fake_native::calls(),
      ElementsAre("set_banner_visible(true, 296, 54)", "set_pill_visible(false, 356, 60)",
                  R"(set_menubar_badge("REC 12:04"))", R"(set_menubar_badge(""))", "set_minimize_on_close(true)",
                  "show_main_window()", "set_banner_visible(false, 0.5, -1)", "quit_app()"));
  EXPECT_EQ(commands[0].tag(), 1);
  EXPECT_EQ(commands[7].tag(), 5);
}

TEST(DispatchShellCmd, ABadgeWithANulByteIsNotSent) {
  orvit::fake_native::reset();
  dispatch_shell_cmd({ShellCmd::SetMenubarBadge{"REC\0 hidden"s}});
  dispatch_shell_cmd({ShellCmd::SetMenubarBadge{"\0"s}});
  EXPECT_TRUE(orvit::fake_native::calls().empty());
}

namespace {

// Converts to a badge text by throwing, which leaves the command's variant without a value.
struct ThrowingText {
  operator std::string() const { throw std::runtime_error("no text"); }
};

}  // namespace

TEST(DispatchShellCmd, ACommandWithoutAUsableValueShowsTheMainWindow) {
  orvit::fake_native::reset();
  ShellCmd cmd{ShellCmd::Quit{}};
  EXPECT_THROW(cmd.value.emplace<ShellCmd::SetMenubarBadge>(ThrowingText{}), std::runtime_error);
  ASSERT_TRUE(cmd.value.valueless_by_exception());
  dispatch_shell_cmd(cmd);
  EXPECT_THAT(orvit::fake_native::calls(), ElementsAre("show_main_window()"));
}
