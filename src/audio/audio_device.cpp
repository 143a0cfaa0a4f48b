#include "audio/audio_device.hpp"

#include <algorithm>

#include "common/text.hpp"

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

std::optional<std::string> default_input_device_name(AudioDeviceBackend& backend) {
  auto device = backend.default_input_device();
  if (!device || !device->has_value() || !(*device)->name) {
    return std::nullopt;
  }
  const std::string_view trimmed = text::trim(*(*device)->name);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::vector<std::string> list_available_input_devices(AudioDeviceBackend& backend) {
  std::vector<std::string> names;
  auto devices = backend.input_devices();
  if (!devices) {
    return names;
  }
  for (const auto& device : *devices) {
    if (!device.name) {
      continue;
    }
    std::string name(text::trim(*device.name));
    if (name.empty() || text::contains(text::ascii_lower(name), kTapDeviceMarker) ||
        std::find(names.begin(), names.end(), name) != names.end()) {
      continue;
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace orvit::audio
