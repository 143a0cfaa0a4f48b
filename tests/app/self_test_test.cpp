// The self-test in process, with pages handed in: a page holding U+2014 fails the page check with that page's
// name (in the order app, banner, pill), after every earlier check passed, and the working directory stays in the
// temporary directory for inspection. The run of the whole self-test on the real binary is in tests/e2e.

#include "app/self_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;
namespace fs = std::filesystem;

class SelfTestPagesTest : public ScratchDir {};

std::function<std::string(std::string_view)> page(std::string text) {
  return [text = std::move(text)](std::string_view token) { return text + std::string(token); };
}

TEST_F(SelfTestPagesTest, AnEmDashFailsWithThePageNameAndLeavesTheWorkingDirectory) {
  const std::string clean = "<p>Orvit - ready</p>";
  const std::string dashed = "<p>Orvit \xE2\x80\x94 ready</p>";
  struct Case {
    std::string app, banner, pill;
    std::string failed_page;
  };
  const Case cases[] = {
      {dashed, clean, clean, "app"},  {clean, dashed, clean, "banner"},  {clean, clean, dashed, "pill"},
      {dashed, clean, dashed, "app"}, {clean, dashed, dashed, "banner"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const fs::path tmp = dir_ / ("case-" + std::to_string(index++));
    fs::create_directories(tmp);
    const ScopedEnv tmpdir("TMPDIR", tmp.string());
    const auto status = run_self_test({page(c.app), page(c.banner), page(c.pill)});
    ASSERT_FALSE(status) << c.failed_page;
    EXPECT_EQ(status.error().full_chain(),
              "Self-test failed: " + c.failed_page + " HTML contains forbidden U+2014 em dash");

    const auto left = entries(tmp);
    ASSERT_EQ(left.size(), 1u) << c.failed_page;
    const std::regex working_dir(
        "orvit-desktop-selftest-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(left.front(), working_dir)) << left.front();
    // What the earlier checks wrote: the settings of the round trip and the recovered session.
    EXPECT_EQ(entries(tmp / left.front()), (std::vector<std::string>{"config.json", "spool"}));
    const auto spool = entries(tmp / left.front() / "spool");
    ASSERT_EQ(spool.size(), 2u);
    EXPECT_TRUE(spool[0].ends_with(".meta.json") && spool[1].ends_with(".wav")) << spool[0] << " " << spool[1];
  }
}

}  // namespace
}  // namespace orvit
