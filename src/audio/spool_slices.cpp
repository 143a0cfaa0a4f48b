// The slice readers and the duration and speech check of CrashSafeAudioSpool. They open the WAV separately from
// its writer, read only up to the length the file has at that moment and never trust the header's size fields.

#include <cmath>
#include <limits>

#include "audio/spool.hpp"
#include "audio/wav.hpp"

namespace orvit {

namespace {

using audio_engine::kSpoolBytesPerSecond;
using audio_engine::kWavHeaderBytes;

constexpr std::uint64_t kSpeechBlockBytes = 6'400;
constexpr double kSpeechRms = 0.002;
constexpr std::uint64_t kWavSliceMaxBytes = 16'777'216;
constexpr std::uint64_t kSpeechScanMaxBytes = 2'097'152;
constexpr double kSpeechAssumedAfterSeconds = 15.0;

std::uint64_t floor_frame(std::uint64_t n) { return n - n % 4; }

std::int16_t sample_at(std::string_view pcm, std::size_t byte) {
  const auto lo = static_cast<unsigned char>(pcm[byte]);
  const auto hi = static_cast<unsigned char>(pcm[byte + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

bool block_has_speech(std::string_view block) {
  const std::size_t frames = block.size() / 4;
  double left = 0.0;
  double right = 0.0;
  for (std::size_t f = 0; f < frames; ++f) {
    const double l = sample_at(block, f * 4) / 32'768.0;
    const double r = sample_at(block, f * 4 + 2) / 32'768.0;
    left += l * l;
    right += r * r;
  }
  const double n = static_cast<double>(frames);
  return std::sqrt(left / n) >= kSpeechRms || std::sqrt(right / n) >= kSpeechRms;
}

struct OpenWav {
  std::unique_ptr<spool_io::SpoolFile> file;
  std::uint64_t length = 0;
};

// Opens the session's WAV; an id that is not a session id is refused before any path is made of it.
Result<OpenWav> open_for_slice(spool_io::SpoolFileSystem& fs, const std::filesystem::path& spool_dir,
                               std::string_view id) {
  if (!is_spool_session_id(id)) return fail(invalid_spool_session_id());
  const auto path = spool_wav_path(spool_dir, id);
  auto file = fs.open(path, spool_io::OpenMode::kRead);
  if (!file) return fail(std::move(file.error()).context("Failed opening active spool WAV " + path.string()));
  auto length = (*file)->size();
  if (!length) return fail(std::move(length.error()));
  return OpenWav{std::move(*file), *length};
}

}  // namespace

bool stereo_pcm_has_speech(std::string_view pcm) {
  for (std::size_t start = 0; start < pcm.size(); start += kSpeechBlockBytes) {
    const std::string_view block = pcm.substr(start, kSpeechBlockBytes);
    if (block.size() < 4) continue;
    if (block_has_speech(block)) return true;
  }
  return false;
}

Result<CrashSafeAudioSpool::ByteSlice> CrashSafeAudioSpool::read_file_bytes_slice(std::string_view id,
                                                                                  std::uint64_t offset,
                                                                                  std::uint64_t max_bytes) const {
  auto wav = open_for_slice(*fs_, dir_, id);
  if (!wav) return fail(std::move(wav.error()));
  const std::uint64_t length = wav->length;
  if (offset >= length || (offset < kWavHeaderBytes && length - offset < kWavHeaderBytes + 1)) {
    return ByteSlice{{}, offset};
  }
  const std::uint64_t take = floor_frame(std::min(length - offset, std::max<std::uint64_t>(max_bytes, 1'024)));
  if (take == 0) return ByteSlice{{}, offset};
  auto bytes = spool_io::read_exact_at(*wav->file, offset, take);
  if (!bytes) return fail(std::move(bytes.error()));
  return ByteSlice{std::move(*bytes), offset + take};
}

Result<CrashSafeAudioSpool::ByteSlice> CrashSafeAudioSpool::read_raw_stereo_pcm_slice(std::string_view id,
                                                                                      std::uint64_t pcm_offset,
                                                                                      std::uint64_t max_bytes) const {
  auto wav = open_for_slice(*fs_, dir_, id);
  if (!wav) return fail(std::move(wav.error()));
  const std::uint64_t start = floor_frame(pcm_offset);
  if (start >= std::numeric_limits<std::uint64_t>::max() - kWavHeaderBytes || start + kWavHeaderBytes >= wav->length) {
    return ByteSlice{{}, start};
  }
  const std::uint64_t available = wav->length - (start + kWavHeaderBytes);
  const std::uint64_t take = floor_frame(std::min(available, std::max<std::uint64_t>(max_bytes, 4)));
  if (take == 0) return ByteSlice{{}, start};
  auto bytes = spool_io::read_exact_at(*wav->file, start + kWavHeaderBytes, take);
  if (!bytes) return fail(std::move(bytes.error()));
  return ByteSlice{std::move(*bytes), start + take};
}

Result<CrashSafeAudioSpool::WavSlice> CrashSafeAudioSpool::read_stereo_wav_slice(std::string_view id,
                                                                                 std::uint64_t pcm_offset) const {
  auto wav = open_for_slice(*fs_, dir_, id);
  if (!wav) return fail(std::move(wav.error()));
  const std::uint64_t start = floor_frame(pcm_offset);
  const double start_seconds = static_cast<double>(start) / static_cast<double>(kSpoolBytesPerSecond);
  if (start >= std::numeric_limits<std::uint64_t>::max() - kWavHeaderBytes || start + kWavHeaderBytes >= wav->length) {
    return WavSlice{{}, start, start_seconds, false};
  }
  const std::uint64_t take = floor_frame(std::min(wav->length - (start + kWavHeaderBytes), kWavSliceMaxBytes));
  if (take == 0) return WavSlice{{}, start, start_seconds, false};
  auto pcm = spool_io::read_exact_at(*wav->file, start + kWavHeaderBytes, take);
  if (!pcm) return fail(std::move(pcm.error()));
  std::string out = audio_engine::encode_pcm16_wav({}, audio_engine::kSpoolSampleRateHz, audio_engine::kSpoolChannels);
  audio_engine::set_wav_size_fields(out, take);
  out += *pcm;
  return WavSlice{std::move(out), start + take, start_seconds, stereo_pcm_has_speech(*pcm)};
}

CrashSafeAudioSpool::SpeechAndDuration CrashSafeAudioSpool::inspect_session_duration_and_speech(
    std::string_view id) const {
  if (!is_spool_session_id(id)) return {false, 0.0};
  auto file = fs_->open(wav_path(id), spool_io::OpenMode::kRead);
  if (!file) return {false, 0.0};
  auto length = (*file)->size();
  if (!length) return {false, 0.0};
  if (*length <= kWavHeaderBytes) return {false, 0.0, true};
  const std::uint64_t pcm_bytes = *length - kWavHeaderBytes;
  const double duration = static_cast<double>(pcm_bytes) / static_cast<double>(kSpoolBytesPerSecond);
  if (duration >= kSpeechAssumedAfterSeconds) return {true, duration, true};
  auto pcm = spool_io::read_exact_at(**file, kWavHeaderBytes, std::min(floor_frame(pcm_bytes), kSpeechScanMaxBytes));
  if (!pcm) return {true, duration, true};
  return {stereo_pcm_has_speech(*pcm), duration, true};
}

}  // namespace orvit
