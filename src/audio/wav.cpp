#include "audio/wav.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace orvit::audio_engine {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

void put_u16(char* at, std::uint16_t v) {
  at[0] = static_cast<char>(v & 0xff);
  at[1] = static_cast<char>(v >> 8);
}

void put_u32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint32_t get_u32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

std::string size_field_bytes(std::uint32_t v) {
  std::string out(4, '\0');
  put_u32(out.data(), v);
  return out;
}

}  // namespace

std::uint32_t wav_data_size_field(std::uint64_t data_bytes) {
  return static_cast<std::uint32_t>(std::min(data_bytes, kU32Max));
}

std::uint32_t wav_riff_size_field(std::uint64_t data_bytes) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{wav_data_size_field(data_bytes)} + 36, kU32Max));
}

void set_wav_size_fields(std::string& header, std::uint64_t data_bytes) {
  put_u32(header.data() + 4, wav_riff_size_field(data_bytes));
  put_u32(header.data() + 40, wav_data_size_field(data_bytes));
}

void append_pcm16_le(std::string& out, std::span<const std::int16_t> samples) {
  // An empty span may carry a null pointer, which memcpy must never be given, even for 0 bytes.
  if (samples.empty()) return;
  const std::size_t start = out.size();
  out.resize(start + samples.size() * 2);
  char* at = out.data() + start;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, samples.data(), samples.size() * 2);
    return;
  }
  for (const std::int16_t s : samples) {
    put_u16(at, static_cast<std::uint16_t>(s));
    at += 2;
  }
}

std::string encode_pcm16_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate_hz,
                             std::uint16_t channels) {
  const std::uint16_t ch = channels == 0 ? 1 : channels;
  const std::uint64_t byte_rate = std::min<std::uint64_t>(std::uint64_t{sample_rate_hz} * ch * 2, kU32Max);
  const auto block_align = static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{ch} * 2, 65'535));
  std::string out;
  out.reserve(kWavHeaderBytes + samples.size() * 2);
  out.resize(kWavHeaderBytes);
  char* h = out.data();
  std::copy_n("RIFF", 4, h);
  std::copy_n("WAVE", 4, h + 8);
  std::copy_n("fmt ", 4, h + 12);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, ch);
  put_u32(h + 24, sample_rate_hz);
  put_u32(h + 28, static_cast<std::uint32_t>(byte_rate));
  put_u16(h + 32, block_align);
  put_u16(h + 34, 16);
  std::copy_n("data", 4, h + 36);
  set_wav_size_fields(out, std::uint64_t{samples.size()} * 2);
  append_pcm16_le(out, samples);
  return out;
}

Result<std::uint64_t> repair_wav_riff_header_in_place(spool_io::SpoolFileSystem& fs,
                                                      const std::filesystem::path& path) {
  std::uint64_t length = 0;
  {
    auto file = fs.open(path, spool_io::OpenMode::kRead);
    if (!file) return fail(std::move(file.error()).context("Failed opening WAV spool " + path.string()));
    auto size = (*file)->size();
    if (!size) return fail(std::move(size.error()));
    length = *size;
    if (length < kWavHeaderBytes) return fail("WAV file shorter than 44-byte RIFF header", ErrorKind::kIo);
    auto header = spool_io::read_exact_at(**file, 0, kWavHeaderBytes);
    const std::uint64_t data = length - kWavHeaderBytes;
    if (header && get_u32(header->data() + 4) == wav_riff_size_field(data) &&
        get_u32(header->data() + 40) == wav_data_size_field(data)) {
      return length;
    }
  }
  auto file = fs.open(path, spool_io::OpenMode::kReadWrite);
  if (!file) return fail(std::move(file.error()).context("Failed opening WAV spool for repair " + path.string()));
  const std::uint64_t data = length - kWavHeaderBytes;
  if (auto st = spool_io::write_all_at(**file, 4, size_field_bytes(wav_riff_size_field(data))); !st)
    return fail(st.error());
  if (auto st = spool_io::write_all_at(**file, 40, size_field_bytes(wav_data_size_field(data))); !st)
    return fail(st.error());
  if (auto st = (*file)->sync_data(); !st) return fail(st.error());
  if (auto st = (*file)->close(); !st) return fail(st.error());
  return length;
}

Result<std::uint64_t> repair_wav_riff_header_in_place(const std::filesystem::path& path) {
  return repair_wav_riff_header_in_place(*spool_io::posix_file_system(), path);
}

}  // namespace orvit::audio_engine
