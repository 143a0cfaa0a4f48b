#include "audio/audio_device.hpp"

namespace orvit::audio {

std::string_view short_name(DeviceSampleFormat format) {
  switch (format) {
    case DeviceSampleFormat::kF32:
      return "f32";
    case DeviceSampleFormat::kI16:
      return "i16";
    case DeviceSampleFormat::kI32:
      return "i32";
    case DeviceSampleFormat::kU16:
      return "u16";
    case DeviceSampleFormat::kI8:
      return "i8";
    case DeviceSampleFormat::kI64:
      return "i64";
    case DeviceSampleFormat::kU8:
      return "u8";
    case DeviceSampleFormat::kU32:
      return "u32";
    case DeviceSampleFormat::kU64:
      return "u64";
    case DeviceSampleFormat::kF64:
      return "f64";
  }
  return "unknown";
}

std::size_t bytes_per_sample(DeviceSampleFormat format) {
  switch (format) {
    case DeviceSampleFormat::kI8:
    case DeviceSampleFormat::kU8:
      return 1;
    case DeviceSampleFormat::kI16:
    case DeviceSampleFormat::kU16:
      return 2;
    case DeviceSampleFormat::kF32:
    case DeviceSampleFormat::kI32:
    case DeviceSampleFormat::kU32:
      return 4;
    case DeviceSampleFormat::kI64:
    case DeviceSampleFormat::kU64:
    case DeviceSampleFormat::kF64:
      return 8;
  }
  return 1;
}

}  // namespace orvit::audio
