#include "audio/pre_roll_ring.hpp"

#include <algorithm>

namespace orvit {

namespace {

std::size_t capacity_for(std::uint32_t sample_rate_hz, std::uint32_t duration_ms) {
  const std::uint64_t wanted = std::uint64_t{sample_rate_hz} * duration_ms / 1'000;
  return static_cast<std::size_t>(std::max<std::uint64_t>(wanted, SpeculativePreRollRing::kMinCapacity));
}

}  // namespace

SpeculativePreRollRing::SpeculativePreRollRing(std::uint32_t sample_rate_hz, std::uint32_t duration_ms)
    : buffer_(capacity_for(sample_rate_hz, duration_ms)) {}

void SpeculativePreRollRing::push_samples(std::span<const std::int16_t> samples) {
  const std::size_t cap = buffer_.size();
  if (samples.size() >= cap) samples = samples.last(cap);
  const std::size_t overflow = size_ + samples.size() > cap ? size_ + samples.size() - cap : 0;
  head_ = (head_ + overflow) % cap;
  size_ -= overflow;
  std::size_t tail = (head_ + size_) % cap;
  while (!samples.empty()) {
    const std::size_t run = std::min(samples.size(), cap - tail);
    std::copy_n(samples.begin(), run, buffer_.begin() + static_cast<std::ptrdiff_t>(tail));
    samples = samples.subspan(run);
    size_ += run;
    tail = (tail + run) % cap;
  }
}

std::vector<std::int16_t> SpeculativePreRollRing::snapshot_copy() const {
  std::vector<std::int16_t> out;
  out.reserve(size_);
  const std::size_t first = std::min(size_, buffer_.size() - head_);
  out.insert(out.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
             buffer_.begin() + static_cast<std::ptrdiff_t>(head_ + first));
  out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_ - first));
  return out;
}

std::vector<std::int16_t> SpeculativePreRollRing::drain_snapshot() {
  auto out = snapshot_copy();
  head_ = 0;
  size_ = 0;
  return out;
}

}  // namespace orvit
