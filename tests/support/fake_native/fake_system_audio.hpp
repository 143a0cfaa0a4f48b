#pragma once
// The fake native layer's system-audio source. By default orvit_sck_start_system_audio answers NULL (no system
// audio, as on a machine without a sound server); a test makes it available and then feeds blocks, which are
// delivered synchronously, on the feeding thread, to every capture that is running.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvit::fake_native {

// Makes starts fail again and forgets running captures' counts (captures still running keep running).
void reset_system_audio();
// Whether a start returns a handle.
void set_system_audio_available(bool available);
// Delivers one block (never empty) to every running capture; returns how many received it.
std::size_t feed_system_audio(const std::vector<std::int16_t>& samples);
std::size_t running_system_audio_captures();

}  // namespace orvit::fake_native
