#include "audio/pulse/pulse_backend.hpp"

#include "audio/pulse/connection.hpp"
#include "audio/pulse/default_device_watch.hpp"
#include "audio/pulse/device_activity.hpp"
#include "audio/pulse/introspect.hpp"
#include "audio/pulse/record_stream.hpp"

namespace orvit::audio::pulse {

namespace {

constexpr std::uint32_t kRequestedRateHz = 16000;
constexpr std::uint32_t kFragmentMs = 20;

InputDevice to_device(const SourceInfo& source) { return InputDevice{source.name, source.description}; }

class PulseInputStream final : public InputStream {
 public:
  explicit PulseInputStream(std::unique_ptr<RecordStream> stream) : stream_(std::move(stream)) {}
  Status start() override { return stream_->start(); }
  Status stop() override { return stream_->stop(); }
  Status settle() override { return stream_->settle(); }

 private:
  std::unique_ptr<RecordStream> stream_;
};

class PulseBackend final : public AudioDeviceBackend {
 public:
  Result<std::vector<InputDevice>> input_devices() override {
    auto connection = shared_connection();
    if (!connection) {
      return fail(connection.error());
    }
    auto sources = list_sources(**connection);
    if (!sources) {
      return fail(sources.error());
    }
    std::vector<InputDevice> devices;
    for (const auto& source : *sources) {
      if (!source.is_monitor) {
        devices.push_back(to_device(source));
      }
    }
    return devices;
  }

  Result<std::optional<InputDevice>> default_input_device() override {
    auto connection = shared_connection();
    if (!connection) {
      return fail(connection.error());
    }
    auto defaults = query_server_defaults(**connection);
    if (!defaults) {
      return fail(defaults.error());
    }
    if (defaults->default_source.empty()) {
      return std::optional<InputDevice>();
    }
    auto source = find_source(**connection, defaults->default_source);
    if (!source) {
      return fail(source.error());
    }
    // A server without a microphone makes a sink monitor its default source; that is the speakers, not a mic.
    if (!source->has_value() || (*source)->is_monitor) {
      return std::optional<InputDevice>();
    }
    return std::optional<InputDevice>(to_device(**source));
  }

  void set_input_devices_changed_handler(std::function<void()> on_change) override {
    set_source_change_handler(std::move(on_change));
  }

  bool default_output_running() override { return platform::macos_imp::is_system_audio_output_active(); }

  Result<InputStreamConfig> default_input_config(const InputDevice&) override {
    return InputStreamConfig{1, kRequestedRateHz, DeviceSampleFormat::kF32};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const InputStreamConfig& config,
                                                          BlockCallback on_block, ErrorCallback on_error) override {
    if (config.format != DeviceSampleFormat::kF32 && config.format != DeviceSampleFormat::kI16) {
      return fail("Unsupported audio hardware sample format: " + std::string(short_name(config.format)));
    }
    auto connection = shared_connection();
    if (!connection) {
      return fail(connection.error());
    }
    RecordStreamSpec spec;
    spec.source_name = device.id;
    spec.format = config.format == DeviceSampleFormat::kF32 ? RecordFormat::kFloat32 : RecordFormat::kSigned16;
    spec.sample_rate_hz = config.sample_rate_hz;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    spec.fragment_ms = kFragmentMs;
    spec.label = "Orvit microphone";
    auto stream = RecordStream::open(*connection, std::move(spec), std::move(on_block), std::move(on_error));
    if (!stream) {
      return fail(stream.error());
    }
    return std::unique_ptr<InputStream>(new PulseInputStream(std::move(*stream)));
  }
};

}  // namespace

std::shared_ptr<AudioDeviceBackend> make_pulse_backend() { return std::make_shared<PulseBackend>(); }

}  // namespace orvit::audio::pulse
