#pragma once
// The most recent microphone samples, kept while nothing is captured so that a dictation or a meeting starts
// with the speech that began just before the press. A fixed ring allocated once at creation: pushing never
// allocates, so it is safe on the audio device callback thread.
//
// Threads: not thread-safe; the capture engine touches it only under its shared-buffer mutex.

#include <cstdint>
#include <span>
#include <vector>

namespace orvit {

class SpeculativePreRollRing {
 public:
  static constexpr std::size_t kMinCapacity = 256;

  // Capacity = rate x duration / 1000 samples (64-bit integer division), at least 256.
  SpeculativePreRollRing(std::uint32_t sample_rate_hz, std::uint32_t duration_ms);

  // Appends `samples`, dropping the oldest to stay within capacity; a push of capacity or more samples keeps only
  // its own last `capacity` samples.
  void push_samples(std::span<const std::int16_t> samples);
  // A copy of the content, oldest first; the ring is unchanged (a meeting start).
  std::vector<std::int16_t> snapshot_copy() const;
  // The content, oldest first, leaving the ring empty (a dictation start; also to empty it).
  std::vector<std::int16_t> drain_snapshot();

  std::size_t capacity() const { return buffer_.size(); }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::int16_t> buffer_;  // fixed length = capacity
  std::size_t head_ = 0;              // index of the oldest sample
  std::size_t size_ = 0;
};

}  // namespace orvit
