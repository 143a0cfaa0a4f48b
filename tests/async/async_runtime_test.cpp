#include "common/async_runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "common/async_mutex.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit {
namespace {

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override { rt_ = *AsyncRuntime::create(2, 2); }
  std::shared_ptr<AsyncRuntime> rt_;
};

TEST_F(Runtime, HasTwoWorkersAndBlocksOnAResult) {
  EXPECT_EQ(rt_->worker_count(), 2u);
  const int v = rt_->block_on([]() -> asio::awaitable<int> { co_return 42; }());
  EXPECT_EQ(v, 42);
}

// How many threads of this process carry `name`.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST_F(Runtime, ThreadsCarryTheirNames) {
  // A worker names itself as it starts, which may come after create() returned; the blocking threads are named
  // before it returns.
  EXPECT_EQ(threads_named("orvit-blocking"), 2);
  EXPECT_TRUE(testing_support::eventually([] { return threads_named("orvit-runtime") == 2; }));
  EXPECT_EQ(threads_named("orvit-runtime"), 2);
  // Each blocking thread took one name: work lands on named threads only.
  std::vector<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    seen.push_back(rt_->block_on(run_blocking(rt_->blocking_pool(), [] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      return std::string(name);
    })));
  }
  for (const auto& name : seen) EXPECT_EQ(name, "orvit-blocking");
}

// The program's tasks that still wait when it quits (a monitor's next tick) hold the runtime: its threads must end
// when the program shuts it down, not when its last owner lets go, or they would run on into the exit.
TEST_F(Runtime, ShutdownEndsEveryThreadWhileOthersStillHoldTheRuntime) {
  ASSERT_TRUE(testing_support::eventually([] { return threads_named("orvit-runtime") == 2; }));
  const std::shared_ptr<AsyncRuntime> held = rt_;  // what a waiting task's hold amounts to
  rt_->shutdown();
  EXPECT_EQ(threads_named("orvit-runtime"), 0);
  EXPECT_EQ(threads_named("orvit-blocking"), 0);
}

TEST_F(Runtime, EscapedExceptionIsLoggedWithTheTaskName) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  auto logged = [&] {
    for (const auto& line : sink->last_formatted()) {
      if (line.find("demo-task") != std::string::npos && line.find("boom") != std::string::npos) return true;
    }
    return false;
  };
  rt_->spawn("demo-task", []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  for (int i = 0; i < 1000 && !logged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  spdlog::set_default_logger(previous);
  EXPECT_TRUE(logged());
}

TEST_F(Runtime, RunBlockingRunsOnThePoolAndReturnsOrRethrows) {
  const auto caller = std::this_thread::get_id();
  auto [value, ran_elsewhere] = rt_->block_on([&]() -> asio::awaitable<std::pair<int, bool>> {
    const auto worker = std::this_thread::get_id();
    auto pool_thread = co_await run_blocking(rt_->blocking_pool(), [] { return std::this_thread::get_id(); });
    co_return std::pair{7, pool_thread != worker && pool_thread != caller};
  }());
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(ran_elsewhere);
  EXPECT_THROW(rt_->block_on([&]() -> asio::awaitable<int> {
    co_return co_await run_blocking(rt_->blocking_pool(), []() -> int { throw std::runtime_error("disk"); });
  }()),
               std::runtime_error);
}

TEST_F(Runtime, RunBlockingKeepsWhatItsFunctionOwns) {
  auto owned = std::make_shared<std::string>("probe");
  const std::string seen =
      rt_->block_on([](asio::thread_pool& pool, std::shared_ptr<std::string> shared) -> asio::awaitable<std::string> {
        auto read = [shared] { return *shared + "!"; };
        co_return co_await run_blocking(pool, read);
      }(rt_->blocking_pool(), owned));
  EXPECT_EQ(seen, "probe!");
  EXPECT_EQ(owned.use_count(), 1);  // every copy the task made was released exactly once
}

TEST_F(Runtime, AsyncMutexServesWaitersInOrderAndTryLockSkipsWhileHeld) {
  AsyncMutex mutex(rt_->executor());
  auto order = rt_->block_on([&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    auto first = co_await mutex.lock();
    EXPECT_FALSE(mutex.try_lock().owns_lock());
    auto exec = co_await asio::this_coro::executor;
    std::promise<void> all_done;
    int remaining = 3;
    auto strand_guard = std::make_shared<std::mutex>();
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          exec,
          [&, i]() -> asio::awaitable<void> {
            auto g = co_await mutex.lock();
            bool last = false;
            {
              std::lock_guard l(*strand_guard);
              seen.push_back(i);
              last = --remaining == 0;
            }
            // The last waiter releases the lock before it reports, so the final try_lock finds it free.
            g.unlock();
            if (last) all_done.set_value();
          },
          asio::detached);
      // Let each waiter queue before the next one is started.
      asio::steady_timer t(exec, std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    first.unlock();
    co_await run_blocking(rt_->blocking_pool(), [&] { all_done.get_future().wait(); });
    EXPECT_TRUE(mutex.try_lock().owns_lock());
    co_return seen;
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace orvit
