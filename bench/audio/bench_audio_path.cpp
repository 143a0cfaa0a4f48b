// The per-block sample work of the capture path, as multiples of real time on one core ("x_realtime": seconds of
// audio processed per second of CPU time). Budget: at least 1000x.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/sample_convert.hpp"

namespace {

using namespace orvit::audio_engine;

std::vector<float> tone(std::size_t frames, std::size_t channels, double rate_hz) {
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto v = static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * 440.0 * f / rate_hz));
    for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = v;
  }
  return out;
}

void set_realtime_counter(benchmark::State& state, double audio_seconds_per_iteration) {
  state.counters["x_realtime"] = benchmark::Counter(
      audio_seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One second of 48 kHz stereo float in 10 ms device blocks, to 16 kHz mono 16-bit (filtered path).
void BM_Resample48kStereoTo16kMono(benchmark::State& state) {
  const auto block = tone(480, 2, 48'000);
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      auto out = resample_interleaved_f32_to_mono_i16(block, 2, 48'000, 16'000);
      benchmark::DoNotOptimize(out.data());
    }
  }
  set_realtime_counter(state, 1.0);
}
BENCHMARK(BM_Resample48kStereoTo16kMono)->Repetitions(5)->ReportAggregatesOnly(true);

// One second of 16 kHz mono 16-bit device audio in 20 ms blocks: conversion to float plus the equal-rate path,
// which is what the capture path runs when the sound server delivers 16 kHz.
void BM_Convert16kMonoEqualRate(benchmark::State& state) {
  std::vector<std::int16_t> block(320);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>((i * 977) % 20'000 - 10'000);
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      auto f = samples_to_f32(std::span<const std::int16_t>(block));
      auto out = resample_interleaved_f32_to_mono_i16(f, 1, 16'000, 16'000);
      benchmark::DoNotOptimize(out.data());
    }
  }
  set_realtime_counter(state, 1.0);
}
BENCHMARK(BM_Convert16kMonoEqualRate)->Repetitions(5)->ReportAggregatesOnly(true);

// One second of both buses fed in 20 ms blocks, drained whenever the microphone bus holds half a second (as the
// microphone callback does), plus the level of every block.
void BM_DrainAndInterleaveOneSecond(benchmark::State& state) {
  std::vector<std::int16_t> mic_block(320, 1'200), system_block(320, -900);
  Bus mic, system;
  mic.reserve(40'000);
  system.reserve(40'000);
  for (auto _ : state) {
    std::size_t produced = 0;
    for (int i = 0; i < 50; ++i) {
      benchmark::DoNotOptimize(compute_rms_i16(mic_block));
      system.insert(system.end(), system_block.begin(), system_block.end());
      mic.insert(mic.end(), mic_block.begin(), mic_block.end());
      if (mic.size() >= 8'000) produced += drain_aligned_dual_bus_chunk(mic, system, false).size();
    }
    produced += drain_aligned_dual_bus_chunk(mic, system, true).size();
    benchmark::DoNotOptimize(produced);
  }
  set_realtime_counter(state, 1.0);
}
BENCHMARK(BM_DrainAndInterleaveOneSecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Interleaving one second of two 16 kHz buses in one call.
void BM_InterleaveOneSecond(benchmark::State& state) {
  const std::vector<std::int16_t> left(16'000, 7), right(16'000, -7);
  for (auto _ : state) {
    auto out = interleave_stereo_dual_bus(left, right);
    benchmark::DoNotOptimize(out.data());
  }
  set_realtime_counter(state, 1.0);
}
BENCHMARK(BM_InterleaveOneSecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
