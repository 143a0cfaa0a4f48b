#include "common/wake_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/poll/eventually.hpp"

namespace orvit {
namespace {

namespace asio = boost::asio;
using testing_support::eventually;

class WakeSignalTest : public ::testing::Test {
 protected:
  WakeSignalTest() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~WakeSignalTest() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  std::future<bool> wait(std::uint64_t seen, std::optional<WakeSignal::Clock::time_point> deadline = std::nullopt) {
    return asio::co_spawn(io_, wake_.wait(seen, deadline), asio::use_future);
  }

  WakeSignal wake_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// The loop's pattern: the generation is read before the look, the start lands after the look, then the wait
// begins. It must not sleep.
TEST_F(WakeSignalTest, ANotifyBetweenTheLookAndTheWaitIsNotLost) {
  const std::uint64_t seen = wake_.generation();
  wake_.notify();
  auto woken = wait(seen);
  ASSERT_EQ(woken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(woken.get());
  EXPECT_EQ(wake_.waiting(), 0u);
}

TEST_F(WakeSignalTest, ANotifyFromAnotherThreadWakesEveryWaiter) {
  const std::uint64_t seen = wake_.generation();
  std::vector<std::future<bool>> waits;
  for (int i = 0; i < 3; ++i) waits.push_back(wait(seen));
  ASSERT_TRUE(eventually([&] { return wake_.waiting() == 3; }));
  for (auto& w : waits) EXPECT_EQ(w.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  std::thread([this] { wake_.notify(); }).join();
  for (auto& w : waits) {
    ASSERT_EQ(w.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(w.get());
  }
  EXPECT_EQ(wake_.waiting(), 0u);
}

TEST_F(WakeSignalTest, TheDeadlineEndsAWaitThatNothingWoke) {
  auto expired = wait(wake_.generation(), WakeSignal::Clock::now() + std::chrono::milliseconds(20));
  ASSERT_EQ(expired.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(expired.get());
  EXPECT_EQ(wake_.waiting(), 0u);
  // A deadline far away still gives way to a notify.
  const std::uint64_t seen = wake_.generation();
  auto woken = wait(seen, WakeSignal::Clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] { return wake_.waiting() == 1; }));
  wake_.notify();
  ASSERT_EQ(woken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(woken.get());
}

}  // namespace
}  // namespace orvit
