#include "audio/sample_convert.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace orvit::audio_engine {
namespace {

using ::testing::ElementsAre;

TEST(DeviceSamples, ConvertToFloatPerFormat) {
  EXPECT_FLOAT_EQ(sample_to_f32(std::int32_t{1 << 30}), 0.5f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::int32_t{INT32_MIN}), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::int16_t{32'767}), 1.0f);
  EXPECT_LT(sample_to_f32(std::int16_t{-32'768}), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::uint16_t{32'768}), 0.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::uint16_t{0}), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::uint16_t{49'152}), 0.5f);
  const std::int16_t raw[] = {32'767, 0, -16'384};
  EXPECT_THAT(samples_to_f32(DeviceSampleFormat::kI16, raw, 3), ElementsAre(1.0f, 0.0f, -16'384.0f / 32'767.0f));
  EXPECT_EQ(samples_to_f32(std::span<const std::int16_t>(raw)), samples_to_f32(DeviceSampleFormat::kI16, raw, 3));
}

TEST(Resample, OutputLengthsTable) {
  struct Case {
    std::size_t frames;
    std::uint32_t channels, input_hz;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {480, 2, 48'000, 160}, {441, 2, 44'100, 160}, {512, 2, 44'100, 185}, {160, 1, 16'000, 160},
      {1, 2, 48'000, 1},     {0, 2, 48'000, 0},     {100, 1, 0, 100},      {480, 6, 48'000, 160},
  };
  for (const auto& c : cases) {
    const std::vector<float> in(c.frames * c.channels, 0.25f);
    const auto out = resample_interleaved_f32_to_mono_i16(in, c.channels, c.input_hz, 16'000);
    EXPECT_EQ(out.size(), c.want) << c.frames << " frames at " << c.input_hz;
  }
  // Channel count 0 is mono; 3 channels with 7 samples drop the last sample.
  EXPECT_EQ(resample_interleaved_f32_to_mono_i16(std::vector<float>(5, 0.1f), 0, 16'000, 16'000).size(), 5u);
  EXPECT_THAT(resample_interleaved_f32_to_mono_i16(std::vector<float>{0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.6f, 1.0f}, 3,
                                                   16'000, 16'000),
              ElementsAre(9'830, 19'660));
  EXPECT_TRUE(resample_interleaved_f32_to_mono_i16(std::vector<float>{0.5f}, 2, 16'000, 16'000).empty());
}

TEST(Resample, EqualRatesConvertEachFrameWithRoundingAndClamping) {
  const std::vector<float> stereo = {0.5f, 0.5f, -0.5f, -0.5f, 1.0f, 1.0f,  0.8f,
                                     0.8f, 1.0f, -1.0f, 2.0f,  3.0f, -1.0f, -1.0f};
  EXPECT_THAT(resample_interleaved_f32_to_mono_i16(stereo, 2, 16'000, 16'000),
              ElementsAre(16'384, -16'384, 32'767, 26'214, 0, 32'767, -32'767));
  // A device can hand over NaN: it becomes silence (converting it to an integer would be undefined).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THAT(resample_interleaved_f32_to_mono_i16(std::vector<float>{nan, nan, 0.5f, 0.5f}, 2, 16'000, 16'000),
              ElementsAre(0, 16'384));
}

TEST(Resample, FilterOnlyAboveFiftyHertzOfHeadroom) {
  // A step: unfiltered, the sample after it is at full height; filtered, it lags behind.
  std::vector<float> step(400, 0.0f);
  std::fill(step.begin() + 200, step.end(), 0.5f);
  auto at_step = [&](std::uint32_t rate) {
    const auto out = resample_interleaved_f32_to_mono_i16(step, 1, rate, 16'000);
    const double ratio = rate / 16'000.0;
    const auto j = static_cast<std::size_t>(std::ceil(200 / ratio));
    return out.at(j + 1);
  };
  EXPECT_EQ(at_step(16'040), 16'384);
  EXPECT_LT(at_step(16'051), 16'300);
  // The filter starts from the block's own first value: a constant block passes unchanged.
  const auto constant = resample_interleaved_f32_to_mono_i16(std::vector<float>(960, 0.5f), 2, 48'000, 16'000);
  EXPECT_TRUE(std::all_of(constant.begin(), constant.end(), [](std::int16_t s) { return s == 16'384; }));
}

TEST(Resample, InterpolatesLinearlyBetweenFrames) {
  // 16,040 Hz to 16,000 Hz is within 50 Hz, so unfiltered: a ramp stays the same ramp at the new positions.
  std::vector<float> ramp(402);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1'000.0f;
  const auto out = resample_interleaved_f32_to_mono_i16(ramp, 1, 16'040, 16'000);
  ASSERT_EQ(out.size(), 400u);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const double expected = j * (16'040.0 / 16'000.0) / 1'000.0 * 32'767.0;
    EXPECT_NEAR(out[j], expected, 1.0) << j;
  }
}

struct DrainCase {
  const char* name;
  std::size_t mic, system;
  std::size_t aligned_frames, mic_only_frames, mic_left, system_left;
};

TEST(DrainAlignedDualBus, BacklogRulesTable) {
  const std::vector<DrainCase> cases = {
      {"mic under half a second", 7'999, 3'000, 0, 0, 7'999, 3'000},
      {"no system audio", 8'000, 0, 0, 8'000, 0, 0},
      {"system ahead", 10'000, 12'000, 10'000, 0, 0, 2'000},
      {"mic ahead", 20'000, 9'000, 9'000, 0, 11'000, 0},
      {"system backlog trimmed", 8'000, 20'000, 8'000, 0, 0, 4'000},
      {"mic backlog relieved", 30'000, 4'000, 4'000, 8'000, 18'000, 0},
  };
  for (const auto& c : cases) {
    Bus mic(c.mic), sys(c.system);
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = static_cast<std::int16_t>(i % 30'000 + 1);
    for (std::size_t i = 0; i < sys.size(); ++i)
      sys[i] = static_cast<std::int16_t>(-(static_cast<int>(i % 30'000) + 1));
    const Bus mic_before = mic, sys_before = sys;
    const auto out = drain_aligned_dual_bus_chunk(mic, sys, false);
    ASSERT_EQ(out.size(), 2 * (c.aligned_frames + c.mic_only_frames)) << c.name;
    for (std::size_t f = 0; f < c.aligned_frames; ++f) {
      ASSERT_EQ(out[2 * f], mic_before[f]) << c.name;
      ASSERT_EQ(out[2 * f + 1], sys_before[f]) << c.name;
    }
    for (std::size_t f = 0; f < c.mic_only_frames; ++f) {
      ASSERT_EQ(out[2 * (c.aligned_frames + f)], mic_before[c.aligned_frames + f]) << c.name;
      ASSERT_EQ(out[2 * (c.aligned_frames + f) + 1], 0) << c.name;
    }
    EXPECT_EQ(mic.size(), c.mic_left) << c.name;
    EXPECT_EQ(sys.size(), c.system_left) << c.name;
    // What remains is always the newest part of each bus.
    EXPECT_TRUE(std::equal(mic.begin(), mic.end(), mic_before.end() - static_cast<std::ptrdiff_t>(mic.size())));
    EXPECT_TRUE(std::equal(sys.begin(), sys.end(), sys_before.end() - static_cast<std::ptrdiff_t>(sys.size())));
  }
}

TEST(DrainAlignedDualBus, FlushTakesBothBusesWhole) {
  Bus mic{1, 2, 3}, sys{-1};
  EXPECT_THAT(drain_aligned_dual_bus_chunk(mic, sys, true), ElementsAre(1, -1, 2, 0, 3, 0));
  EXPECT_TRUE(mic.empty());
  EXPECT_TRUE(sys.empty());
  EXPECT_TRUE(drain_aligned_dual_bus_chunk(mic, sys, true).empty());
}

TEST(DrainAlignedDualBus, SelfTestBusesGiveNoDropout) {
  Bus mic(8'192, 100), sys(7'680, -100);
  const auto out = drain_aligned_dual_bus_chunk(mic, sys, false);
  EXPECT_EQ(out.size(), 15'360u);
  EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));
  EXPECT_EQ(mic.size(), 512u);
}

TEST(Interleave, PadsTheShorterSide) {
  const std::int16_t left[] = {1, 2};
  const std::int16_t right[] = {9, 8, 7};
  EXPECT_THAT(interleave_stereo_dual_bus(left, right), ElementsAre(1, 9, 2, 8, 0, 7));
  EXPECT_TRUE(interleave_stereo_dual_bus({}, {}).empty());
}

TEST(ComputeRms, LevelsTable) {
  EXPECT_NEAR(compute_rms_i16(std::vector<std::int16_t>(64, 3'277)), 0.34f, 0.001f);
  EXPECT_EQ(compute_rms_i16(std::vector<std::int16_t>(64, 32'767)), 1.0f);
  EXPECT_EQ(compute_rms_i16(std::vector<std::int16_t>(64, -32'768)), 1.0f);
  EXPECT_EQ(compute_rms_i16(std::vector<std::int16_t>(64, 0)), 0.0f);
  EXPECT_EQ(compute_rms_i16(std::vector<std::int16_t>{}), 0.0f);
}

TEST(NowMs, FollowsTheWallClock) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = static_cast<std::int64_t>(now_ms());
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace orvit::audio_engine
