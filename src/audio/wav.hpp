#pragma once
// 16-bit PCM WAV as every part of the program writes it: one 44-byte header ("RIFF", "fmt " of 16 bytes,
// "data"), no other chunk, samples little-endian and interleaved from byte 44. The spool recording is 16 kHz
// stereo (left microphone, right system audio): 4 bytes a frame, 64,000 bytes a second.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "audio/spool_fs.hpp"
#include "common/error.hpp"

namespace orvit::audio_engine {

inline constexpr std::uint64_t kWavHeaderBytes = 44;
inline constexpr std::uint32_t kSpoolSampleRateHz = 16'000;
inline constexpr std::uint16_t kSpoolChannels = 2;
inline constexpr std::uint64_t kSpoolBytesPerFrame = 4;
inline constexpr std::uint64_t kSpoolBytesPerSecond = 64'000;

// The header followed by every sample. Channel count 0 is written as 1; byte rate and block align saturate.
// With no samples it is the bare header (data size 0, RIFF size 36). Pure; any thread.
std::string encode_pcm16_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate_hz,
                             std::uint16_t channels);

// The two size fields for `data_bytes` of samples: data size saturating at 2^32-1, RIFF size = data + 36
// saturating.
std::uint32_t wav_data_size_field(std::uint64_t data_bytes);
std::uint32_t wav_riff_size_field(std::uint64_t data_bytes);

// Writes the two size fields of a header held in memory (at least 44 bytes).
void set_wav_size_fields(std::string& header, std::uint64_t data_bytes);

// Appends `samples` as little-endian bytes.
void append_pcm16_le(std::string& out, std::span<const std::int16_t> samples);

// Makes the RIFF and data size fields of the WAV at `path` agree with its length, for recordings cut short by a
// crash; returns the file length. Only bytes 4-7 and 40-43 are ever rewritten, and only when they differ, then
// the data is synced. Fails with "WAV file shorter than 44-byte RIFF header" below 44 bytes, "Failed opening WAV
// spool {path}" / "Failed opening WAV spool for repair {path}" when the file cannot be opened (a link or anything
// but a regular file never is). Blocking.
Result<std::uint64_t> repair_wav_riff_header_in_place(const std::filesystem::path& path);
Result<std::uint64_t> repair_wav_riff_header_in_place(spool_io::SpoolFileSystem& fs, const std::filesystem::path& path);

}  // namespace orvit::audio_engine
