#include "common/guarded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvit {
namespace {

TEST(Guarded, ValueIsReachedOnlyThroughTheCallbackAndCopiesOut) {
  Guarded<std::vector<int>> g(LockRank::kState, std::vector<int>{1, 2});
  g.with([](std::vector<int>& v) { v.push_back(3); });
  const std::size_t n = g.with([](const std::vector<int>& v) { return v.size(); });
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(g.copy(), (std::vector<int>{1, 2, 3}));
}

TEST(Guarded, ConcurrentWritersDoNotLoseUpdates) {
  Guarded<long> counter(LockRank::kOther, 0L);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.with([](long& c) { ++c; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.copy(), 40000);
}

TEST(Guarded, StateThenCallDetectorIsTheOneAllowedNesting) {
  Guarded<int> state(LockRank::kState, 0);
  Guarded<int> detector(LockRank::kCallDetector, 0);
  state.with([&](int& s) { detector.with([&](int& d) { d = ++s; }); });
  EXPECT_EQ(detector.copy(), 1);
  EXPECT_FALSE(lock_order::holds(LockRank::kState));
}

TEST(Guarded, TheOverlaySyncHoldsTheShortLocksOneAtATime) {
  Guarded<int> sync(LockRank::kOverlaySync, 0);
  Guarded<int> config(LockRank::kConfig, 0);
  Guarded<int> state(LockRank::kState, 0);
  Guarded<int> detector(LockRank::kCallDetector, 0);
  Guarded<int> leaf(LockRank::kOther, 0);
  sync.with([&](int&) {
    config.with([](int& c) { ++c; });
    state.with([&](int& s) { detector.with([&](int& d) { d = ++s; }); });
    leaf.with([](int& l) { ++l; });
    EXPECT_TRUE(lock_order::holds(LockRank::kOverlaySync));
  });
  EXPECT_EQ(detector.copy(), 1);
  EXPECT_FALSE(lock_order::holds(LockRank::kOverlaySync));
}

#ifndef NDEBUG
using GuardedDeathTest = ::testing::Test;

TEST_F(GuardedDeathTest, ForbiddenNestingAbortsNamingBothLocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    LockRank outer, inner;
    const char* message;
  };
  const Case cases[] = {
      {LockRank::kState, LockRank::kState, "state taken while state is held"},
      {LockRank::kCallDetector, LockRank::kState, "state taken while call detector is held"},
      {LockRank::kConfig, LockRank::kState, "state taken while configuration is held"},
      {LockRank::kState, LockRank::kHotkeyFsm, "hotkey machine taken while state is held"},
      {LockRank::kOverlaySync, LockRank::kOverlaySync, "overlay sync taken while overlay sync is held"},
      {LockRank::kOverlaySync, LockRank::kHotkeyFsm, "hotkey machine taken while overlay sync is held"},
      {LockRank::kState, LockRank::kOverlaySync, "overlay sync taken while state is held"},
  };
  for (const auto& c : cases) {
    Guarded<int> outer(c.outer, 0);
    Guarded<int> inner(c.inner, 0);
    EXPECT_DEATH(outer.with([&](int&) { inner.with([](int&) {}); }), c.message);
  }
}
#endif

}  // namespace
}  // namespace orvit
