// The rhythm of the loops that work only while a meeting records: asleep (no tick) while idle, woken by a start,
// back to sleep after it, the idle ticks on their own cadence, and no start lost to a race with the look.

#include "meetings/periodic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "common/wake_signal.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing_support::eventually;

class ActiveLoopTest : public ::testing::Test {
 protected:
  ActiveLoopTest() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~ActiveLoopTest() override {
    stop_.request_stop();
    if (loop_.valid()) loop_.wait();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  // Starts the loop; `on_look` runs inside each look at the activity, after it read the flag.
  void start(std::optional<milliseconds> idle_period = std::nullopt, std::function<void()> on_look = {}) {
    ActiveLoop loop{
        .period = milliseconds(10),
        .active =
            [this, on_look] {
              const bool active = active_.load();
              if (on_look) on_look();
              return active;
            },
        .tick = [this]() -> asio::awaitable<void> {
          ++ticks_;
          last_tick_end_ns_ = Clock::now().time_since_epoch().count();
          co_return;
        },
        .idle_period = idle_period,
        .idle_tick = [this]() -> asio::awaitable<void> {
          ++idle_ticks_;
          if (ticks_.load() > 0 && idle_after_ticks_ns_.load() < 0) {
            idle_after_ticks_ns_ = Clock::now().time_since_epoch().count() - last_tick_end_ns_.load();
          }
          co_return;
        },
    };
    loop_ = asio::co_spawn(io_, run_while_active(std::move(loop), wake_, stop_.get_token()), asio::use_future);
  }
  bool asleep() const { return wake_->waiting() == 1; }

  std::shared_ptr<WakeSignal> wake_ = std::make_shared<WakeSignal>();
  std::atomic<bool> active_{false};
  std::atomic<int> ticks_{0};
  std::atomic<int> idle_ticks_{0};
  std::atomic<Clock::rep> last_tick_end_ns_{0};
  // From the end of the last tick to the first idle tick after the ticks began; -1 until then.
  std::atomic<Clock::rep> idle_after_ticks_ns_{-1};
  std::stop_source stop_;
  std::future<void> loop_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST_F(ActiveLoopTest, SleepsWithoutTickingUntilAStartThenSleepsAgainAfterIt) {
  start();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(eventually([&] { return asleep(); }));
    const int before = ticks_.load();
    active_ = true;
    wake_->notify();
    EXPECT_TRUE(eventually([&] { return ticks_.load() >= before + 3; }));
    active_ = false;
    ASSERT_TRUE(eventually([&] { return asleep(); }));
  }
  // Asleep means no tick: the count stands still until the next start (a wake that finds nothing does not tick).
  const int settled = ticks_.load();
  wake_->notify();
  ASSERT_TRUE(eventually([&] { return asleep(); }));
  EXPECT_EQ(ticks_.load(), settled);
  stop_.request_stop();  // wakes it
  EXPECT_EQ(loop_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(ActiveLoopTest, AStartNotifiedRightAfterTheLookIsNotLost) {
  // The first look answers "idle", and the start (flag, then notify) lands before the loop waits.
  std::atomic<bool> looked{false};
  start(std::nullopt, [&] {
    if (!looked.exchange(true)) {
      std::thread([&] {
        active_ = true;
        wake_->notify();
      }).join();
    }
  });
  // The look read the flag before the start set it, so only the wake can bring the ticks.
  EXPECT_TRUE(eventually([&] { return ticks_.load() >= 1; }));
}

TEST_F(ActiveLoopTest, IdleTicksKeepTheirCadenceWhileNothingIsActive) {
  start(milliseconds(30));
  EXPECT_TRUE(eventually([&] { return idle_ticks_.load() >= 3; }));
  EXPECT_EQ(ticks_.load(), 0);
  // While active the idle ticks stop (a tick already under way may finish).
  active_ = true;
  wake_->notify();
  ASSERT_TRUE(eventually([&] { return ticks_.load() >= 1; }));
  const int idle_then = idle_ticks_.load();
  ASSERT_TRUE(eventually([&] { return ticks_.load() >= 10; }));
  EXPECT_LE(idle_ticks_.load(), idle_then + 1);
}

// A meeting that lasted longer than the idle period is the last activity: the idle tick after it (an upload retry
// that could overtake the new recording) waits its whole period from the meeting's last tick.
TEST_F(ActiveLoopTest, AfterAMeetingLongerThanTheIdlePeriodTheIdleTickWaitsItsPeriod) {
  constexpr milliseconds kIdlePeriod{200};
  start(kIdlePeriod);
  active_ = true;
  wake_->notify();
  // Ticks are at least a period (10 ms) apart: this many span more than twice the idle period.
  ASSERT_TRUE(eventually([&] { return ticks_.load() > 2 * kIdlePeriod / milliseconds(10) + 1; }));
  active_ = false;
  ASSERT_TRUE(eventually([&] { return idle_after_ticks_ns_.load() >= 0; }));
  EXPECT_GE(Clock::duration(idle_after_ticks_ns_.load()), kIdlePeriod);
}

}  // namespace
}  // namespace orvit
