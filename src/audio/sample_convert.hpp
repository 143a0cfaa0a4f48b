#pragma once
// The pure sample functions of the capture path: device samples to float, downmix-filter-resample to 16 kHz
// mono 16-bit, the two-bus drain into aligned stereo chunks, interleaving and the level measure.
//
// Threads: every function is stateless, takes no lock, never blocks and never fails, so device callback
// threads and the capture pump call them directly. Each allocates only its result (the resampler also one list
// of mono floats).

#include <cstdint>
#include <span>
#include <vector>

namespace orvit::audio_engine {

// A bus: 16 kHz mono samples, oldest first (8,000 samples = 0.5 s).
using Bus = std::vector<std::int16_t>;

// Device sample formats and their conversion to 32-bit float (each sample on its own). The signed 16-bit
// divisor is 32,767, so -32,768 lands slightly below -1.0; the resampler's clamp absorbs it.
enum class DeviceSampleFormat { kF32, kI32, kI16, kU16 };

inline float sample_to_f32(float x) { return x; }
inline float sample_to_f32(std::int32_t x) { return static_cast<float>(x) * (1.0f / 2147483648.0f); }
inline float sample_to_f32(std::int16_t x) { return static_cast<float>(x) / 32'767.0f; }
inline float sample_to_f32(std::uint16_t x) {
  return static_cast<float>(static_cast<int>(x) - 32'768) * (1.0f / 32'768.0f);
}

std::vector<float> samples_to_f32(std::span<const float> in);
std::vector<float> samples_to_f32(std::span<const std::int32_t> in);
std::vector<float> samples_to_f32(std::span<const std::int16_t> in);
std::vector<float> samples_to_f32(std::span<const std::uint16_t> in);
// For a device buffer of `sample_count` native-endian samples of `format` at `data` (any alignment).
std::vector<float> samples_to_f32(DeviceSampleFormat format, const void* data, std::size_t sample_count);

// Interleaved float frames of `channels` at `input_rate_hz` to mono 16-bit at `output_rate_hz`: downmix by the
// mean (clamped), a one-pole low-pass (cutoff min(0.45 x input, 7,200) Hz) when the input exceeds the output by
// more than 50 Hz, then linear interpolation, and rounding half away from zero. Each call stands alone: no
// filter state or read position is carried between device blocks. Channels 0 counts as 1; fewer samples than
// channels give an empty result.
std::vector<std::int16_t> resample_interleaved_f32_to_mono_i16(std::span<const float> samples, std::uint32_t channels,
                                                               std::uint32_t input_rate_hz,
                                                               std::uint32_t output_rate_hz);

// Takes aligned stereo (left microphone, right system) from the two buses, modifying both.
// flush: both buses whole, the shorter padded with silence. Otherwise nothing until the microphone bus holds
// 8,000 samples; then min(|mic|, |system|) aligned frames (or all of the microphone with silence when the system
// bus is empty); a system backlog over 8,000 samples is cut to its newest 4,000; a microphone backlog over
// 16,000 gives up its oldest 8,000 as well, with silence on the right.
std::vector<std::int16_t> drain_aligned_dual_bus_chunk(Bus& mic_bus, Bus& system_bus, bool flush);

// Left then right per frame for max(|left|, |right|) frames, the shorter side padded with 0.
std::vector<std::int16_t> interleave_stereo_dual_bus(std::span<const std::int16_t> left,
                                                     std::span<const std::int16_t> right);

// Meter level: RMS of sample / 32,767 (64-bit sums) x 3.4, clamped to 0..1. An empty block reads 0.
float compute_rms_i16(std::span<const std::int16_t> samples);

// Wall-clock milliseconds since the Unix epoch (0 before it): the capture time base.
std::uint64_t now_ms();

}  // namespace orvit::audio_engine
