#include "audio/sample_convert.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace orvit::audio_engine {

namespace {

constexpr std::size_t kDrainMinMic = 8'000;
constexpr std::size_t kSystemBacklogMax = 8'000;
constexpr std::size_t kSystemBacklogKeep = 4'000;
constexpr std::size_t kMicBacklogMax = 16'000;
constexpr std::size_t kMicBacklogRelief = 8'000;

template <class T>
std::vector<float> convert(std::span<const T> in) {
  std::vector<float> out;
  out.reserve(in.size());
  for (const T x : in) out.push_back(sample_to_f32(x));
  return out;
}

template <class T>
std::vector<float> convert_unaligned(const void* data, std::size_t count) {
  std::vector<float> out;
  out.reserve(count);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    T x;
    std::memcpy(&x, bytes + i * sizeof(T), sizeof(T));
    out.push_back(sample_to_f32(x));
  }
  return out;
}

float clamp_unit(float v) { return std::clamp(v, -1.0f, 1.0f); }

std::int16_t to_i16(float v) {
  // A device can hand over NaN; casting it to an integer is undefined, and silence is the honest answer.
  if (std::isnan(v)) return 0;
  const float scaled = std::round(v * 32'767.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32'768.0f, 32'767.0f));
}

std::vector<float> downmix(std::span<const float> samples, std::size_t channels) {
  const std::size_t frames = samples.size() / channels;
  std::vector<float> mono(frames);
  const float divisor = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
    mono[f] = clamp_unit(sum / divisor);
  }
  return mono;
}

void low_pass_in_place(std::vector<float>& mono, std::uint32_t input_rate_hz) {
  const double fc = std::min(0.45 * input_rate_hz, 7'200.0);
  const double dt = 1.0 / input_rate_hz;
  const double rc = 1.0 / (2.0 * std::numbers::pi * fc);
  const auto alpha = static_cast<float>(dt / (rc + dt));
  float state = mono.front();
  for (float& v : mono) {
    state = state + (v - state) * alpha;
    v = state;
  }
}

// Appends `n` frames from the fronts of `left` and `right` (0 past either end) to `out`.
void append_interleaved(std::vector<std::int16_t>& out, std::span<const std::int16_t> left,
                        std::span<const std::int16_t> right, std::size_t n) {
  const std::size_t start = out.size();
  out.resize(start + 2 * n, 0);  // the padding stays 0
  std::int16_t* dst = out.data() + start;
  const std::size_t l = std::min(n, left.size());
  const std::size_t r = std::min(n, right.size());
  for (std::size_t i = 0; i < l; ++i) dst[2 * i] = left[i];
  for (std::size_t i = 0; i < r; ++i) dst[2 * i + 1] = right[i];
}

void drop_front(Bus& bus, std::size_t n) { bus.erase(bus.begin(), bus.begin() + static_cast<std::ptrdiff_t>(n)); }

}  // namespace

std::vector<float> samples_to_f32(std::span<const float> in) { return {in.begin(), in.end()}; }
std::vector<float> samples_to_f32(std::span<const std::int32_t> in) { return convert(in); }
std::vector<float> samples_to_f32(std::span<const std::int16_t> in) { return convert(in); }
std::vector<float> samples_to_f32(std::span<const std::uint16_t> in) { return convert(in); }

std::vector<float> samples_to_f32(DeviceSampleFormat format, const void* data, std::size_t sample_count) {
  switch (format) {
    case DeviceSampleFormat::kF32:
      return convert_unaligned<float>(data, sample_count);
    case DeviceSampleFormat::kI32:
      return convert_unaligned<std::int32_t>(data, sample_count);
    case DeviceSampleFormat::kI16:
      return convert_unaligned<std::int16_t>(data, sample_count);
    case DeviceSampleFormat::kU16:
      return convert_unaligned<std::uint16_t>(data, sample_count);
  }
  return {};
}

std::vector<std::int16_t> resample_interleaved_f32_to_mono_i16(std::span<const float> samples, std::uint32_t channels,
                                                               std::uint32_t input_rate_hz,
                                                               std::uint32_t output_rate_hz) {
  const std::size_t ch = channels == 0 ? 1 : channels;
  if (samples.size() < ch) return {};
  std::vector<float> mono = downmix(samples, ch);
  const std::size_t frames = mono.size();
  if (std::uint64_t{input_rate_hz} > std::uint64_t{output_rate_hz} + 50) low_pass_in_place(mono, input_rate_hz);

  std::vector<std::int16_t> out;
  if (input_rate_hz == 0 || input_rate_hz == output_rate_hz) {
    out.reserve(frames);
    for (const float v : mono) out.push_back(to_i16(v));
    return out;
  }
  const double ratio = static_cast<double>(input_rate_hz) / static_cast<double>(output_rate_hz);
  const double wanted = std::floor(static_cast<double>(frames) / ratio);
  const std::size_t count = wanted >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                                ? std::numeric_limits<std::size_t>::max()
                                : std::max<std::size_t>(static_cast<std::size_t>(wanted), 1);
  out.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    // j == 0 stays at the first frame even when the output rate is 0 (ratio infinite).
    const double position = j == 0 ? 0.0 : static_cast<double>(j) * ratio;
    const std::size_t i0 = std::min(static_cast<std::size_t>(std::floor(position)), frames - 1);
    const std::size_t i1 = std::min(i0 + 1, frames - 1);
    const auto t = static_cast<float>(position - static_cast<double>(i0));
    out.push_back(to_i16(clamp_unit(t * mono[i1] + (1.0f - t) * mono[i0])));
  }
  return out;
}

std::vector<std::int16_t> interleave_stereo_dual_bus(std::span<const std::int16_t> left,
                                                     std::span<const std::int16_t> right) {
  const std::size_t n = std::max(left.size(), right.size());
  std::vector<std::int16_t> out;
  out.reserve(2 * n);
  append_interleaved(out, left, right, n);
  return out;
}

std::vector<std::int16_t> drain_aligned_dual_bus_chunk(Bus& mic_bus, Bus& system_bus, bool flush) {
  if (flush) {
    auto out = interleave_stereo_dual_bus(mic_bus, system_bus);
    mic_bus.clear();
    system_bus.clear();
    return out;
  }
  if (mic_bus.size() < kDrainMinMic) return {};
  if (system_bus.empty()) {
    auto out = interleave_stereo_dual_bus(mic_bus, {});
    mic_bus.clear();
    return out;
  }
  const std::size_t n = std::min(mic_bus.size(), system_bus.size());
  const bool mic_relief = mic_bus.size() - n > kMicBacklogMax;
  std::vector<std::int16_t> out;
  out.reserve(2 * (n + (mic_relief ? kMicBacklogRelief : 0)));
  append_interleaved(out, mic_bus, system_bus, n);
  drop_front(mic_bus, n);
  drop_front(system_bus, n);
  if (system_bus.size() > kSystemBacklogMax) drop_front(system_bus, system_bus.size() - kSystemBacklogKeep);
  if (mic_bus.size() > kMicBacklogMax) {
    append_interleaved(out, std::span(mic_bus).first(kMicBacklogRelief), {}, kMicBacklogRelief);
    drop_front(mic_bus, kMicBacklogRelief);
  }
  return out;
}

float compute_rms_i16(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (const std::int16_t s : samples) {
    const double x = s / 32'767.0;
    sum += x * x;
  }
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
  return std::clamp(rms * 3.4f, 0.0f, 1.0f);
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto sub_ns = duration_cast<nanoseconds>(since - secs).count();
  return static_cast<std::uint64_t>(secs.count()) * 1'000 + static_cast<std::uint64_t>(sub_ns) / 1'000'000;
}

}  // namespace orvit::audio_engine
