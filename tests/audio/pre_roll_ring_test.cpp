#include "audio/pre_roll_ring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

namespace orvit {
namespace {

using ::testing::ElementsAre;

std::vector<std::int16_t> iota(std::size_t n, int first) {
  std::vector<std::int16_t> out(n);
  std::iota(out.begin(), out.end(), static_cast<std::int16_t>(first));
  return out;
}

TEST(PreRollRing, CapacityHasAFloorOf256) {
  EXPECT_EQ(SpeculativePreRollRing(16'000, 600).capacity(), 9'600u);
  EXPECT_EQ(SpeculativePreRollRing(8'000, 10).capacity(), 256u);
  EXPECT_EQ(SpeculativePreRollRing(0, 0).capacity(), 256u);
}

TEST(PreRollRing, KeepsTheNewestSamplesInOrderAcrossWraps) {
  SpeculativePreRollRing ring(16'000, 600);
  ring.push_samples(iota(10'000, 0));
  EXPECT_EQ(ring.snapshot_copy(), iota(9'600, 400));
  ring.push_samples(iota(100, 20'000));  // full: its 100 oldest go
  auto expected = iota(9'500, 500);
  const auto tail = iota(100, 20'000);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ring.snapshot_copy(), expected);
  // Many small pushes wrap the ring again and again.
  for (int i = 0; i < 1'000; ++i) ring.push_samples(iota(37, i * 37));
  EXPECT_EQ(ring.snapshot_copy(), iota(9'600, 37'000 - 9'600));
  EXPECT_EQ(ring.size(), 9'600u);
}

TEST(PreRollRing, SnapshotKeepsDrainEmpties) {
  SpeculativePreRollRing ring(8'000, 10);
  EXPECT_TRUE(ring.drain_snapshot().empty());
  ring.push_samples(iota(3, 1));
  ring.push_samples(iota(2, 4));
  EXPECT_THAT(ring.snapshot_copy(), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(ring.drain_snapshot(), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_TRUE(ring.snapshot_copy().empty());
  ring.push_samples(iota(300, 0));  // more than capacity into an empty ring
  EXPECT_EQ(ring.drain_snapshot(), iota(256, 44));
  ring.push_samples({});
  EXPECT_EQ(ring.size(), 0u);
}

}  // namespace
}  // namespace orvit
