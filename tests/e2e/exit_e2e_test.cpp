// The real binary's exit: once its windows have closed (here, the headless run told to quit by a signal), the
// runtime's threads have ended before the exit destroys what they use, although tasks that still wait hold the
// runtime.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "tests/support/real_binary/real_binary.hpp"

namespace orvit {
namespace {

using e2e::Launch;
using e2e::RealBinary;

TEST_F(RealBinary, NoRuntimeThreadRunsIntoTheExit) {
  Launch app(dir_, {}, dir_ / "app.txt", {}, {std::string("LD_PRELOAD=") + EXIT_THREAD_PROBE});
  ASSERT_TRUE(wait_for_instance(app.pid())) << output("app.txt");
  // The address line comes once a signal takes the graceful quit.
  ASSERT_TRUE(testing_support::eventually([&] { return output("app.txt").find("/app?token=") != std::string::npos; }))
      << output("app.txt");
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  // Twice the quit's own watchdog (5 s): the exit after it needs time too on a busy machine.
  EXPECT_EQ(app.wait_for(std::chrono::seconds(10)), 0) << output("app.txt");
  EXPECT_NE(output("app.txt").find("runtime threads at exit: 0\n"), std::string::npos) << output("app.txt");
}

}  // namespace
}  // namespace orvit
