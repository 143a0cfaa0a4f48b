#include "tests/support/fake_audio/fake_audio_backend.hpp"

#include <cstring>

namespace orvit::audio::testing {

// One stream's delivery state. `delivery` is held while a callback runs and while the stream is torn down, so
// once the handle's destructor returns no callback runs any more (the backend contract).
struct FakeAudioBackend::StreamState {
  std::string device_id;
  AudioDeviceBackend::BlockCallback on_block;
  AudioDeviceBackend::ErrorCallback on_error;
  std::mutex delivery;
  bool playing = false;              // under delivery
  bool closed = false;               // under delivery
  bool started = false;              // under delivery: start() succeeded once
  bool dead = false;                 // under delivery: the stream failed; it never delivers again
  std::vector<std::byte> held_back;  // under delivery: captured, not handed over yet; settle() delivers it
  std::shared_ptr<std::function<void(const std::string&)>> started_hook;  // set at build, read-only after

  // The stream fails (its device went away, the server gave up). As on the sound server, only a stream that has
  // started reports it through its error callback; one that fails while opening reports through the call.
  void die_locked(const std::string& error) {
    if (closed || dead) {
      return;
    }
    dead = true;
    playing = false;
    if (started) {
      on_error(error);
    }
  }
};

namespace {

class FakeInputStream final : public InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeAudioBackend::StreamState> state, bool fail_start)
      : state_(std::move(state)), fail_start_(fail_start) {}
  ~FakeInputStream() override {
    std::lock_guard lock(state_->delivery);
    state_->closed = true;
    state_->playing = false;
  }
  Status start() override {
    {
      std::lock_guard lock(state_->delivery);
      if (fail_start_) {
        const std::string error = "The requested device is no longer available (fake start failure)";
        state_->die_locked(error);
        return fail(error);
      }
      if (state_->closed || state_->dead) {
        return fail("stream closed");
      }
      state_->playing = true;
      state_->started = true;
    }
    if (state_->started_hook && *state_->started_hook) {
      (*state_->started_hook)(state_->device_id);
    }
    return {};
  }
  Status stop() override {
    std::lock_guard lock(state_->delivery);
    state_->playing = false;
    return {};
  }
  Status settle() override {
    std::lock_guard lock(state_->delivery);
    if (state_->playing && !state_->closed && !state_->held_back.empty()) {
      state_->on_block(state_->held_back, BlockKind::kCaptured);
    }
    state_->held_back.clear();
    return {};
  }

 private:
  std::shared_ptr<FakeAudioBackend::StreamState> state_;
  bool fail_start_;
};

}  // namespace

FakeDevice i16_device(std::string id, std::optional<std::string> name) {
  FakeDevice device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.config = InputStreamConfig{1, 16000, DeviceSampleFormat::kI16};
  return device;
}

void FakeAudioBackend::set_devices(std::vector<FakeDevice> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

void FakeAudioBackend::add_device(FakeDevice device) {
  {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
  }
  notify_devices_changed();
}

void FakeAudioBackend::hold_device_queries(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_queries_ = hold;
  }
  hold_cv_.notify_all();
}

std::size_t FakeAudioBackend::held_device_queries() const {
  std::lock_guard lock(mutex_);
  return held_queries_;
}

void FakeAudioBackend::set_input_devices_changed_handler(std::function<void()> on_change) {
  std::lock_guard lock(mutex_);
  on_devices_changed_ = std::move(on_change);
}

void FakeAudioBackend::set_stream_started_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  stream_started_hook_ = std::make_shared<std::function<void(const std::string&)>>(std::move(hook));
}

void FakeAudioBackend::set_default_output_running(bool running) {
  std::lock_guard lock(mutex_);
  output_running_ = running;
}

bool FakeAudioBackend::default_output_running() {
  std::lock_guard lock(mutex_);
  return output_running_;
}

void FakeAudioBackend::notify_devices_changed() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_devices_changed_;
  }
  if (handler) handler();
}

void FakeAudioBackend::set_default_device(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_id_ = std::move(id);
}

void FakeAudioBackend::set_list_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(error);
}

std::optional<FakeDevice> FakeAudioBackend::find_locked(const std::string& id) const {
  for (const auto& device : devices_) {
    if (device.id == id) {
      return device;
    }
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<FakeAudioBackend::StreamState>> FakeAudioBackend::playing_locked(
    const std::string& id) const {
  std::vector<std::shared_ptr<StreamState>> out;
  for (const auto& weak : streams_) {
    if (auto state = weak.lock(); state && state->device_id == id) {
      out.push_back(std::move(state));
    }
  }
  return out;
}

std::size_t FakeAudioBackend::feed_bytes(const std::string& id, std::span<const std::byte> bytes, BlockKind kind) {
  std::vector<std::shared_ptr<StreamState>> targets;
  {
    std::lock_guard lock(mutex_);
    targets = playing_locked(id);
  }
  std::size_t delivered = 0;
  for (const auto& state : targets) {
    std::lock_guard lock(state->delivery);
    if (state->playing && !state->closed && !bytes.empty()) {
      state->on_block(bytes, kind);
      ++delivered;
    }
  }
  return delivered;
}

std::size_t FakeAudioBackend::feed_f32(const std::string& id, const std::vector<float>& samples) {
  return feed_bytes(id, std::as_bytes(std::span<const float>(samples)));
}

std::size_t FakeAudioBackend::feed_i16(const std::string& id, const std::vector<std::int16_t>& samples) {
  return feed_bytes(id, std::as_bytes(std::span<const std::int16_t>(samples)));
}

std::size_t FakeAudioBackend::feed_lost_i16(const std::string& id, std::size_t frames) {
  const std::vector<std::int16_t> silence(frames, 0);
  return feed_bytes(id, std::as_bytes(std::span<const std::int16_t>(silence)), BlockKind::kLost);
}

std::size_t FakeAudioBackend::hold_back_i16(const std::string& id, const std::vector<std::int16_t>& samples) {
  std::vector<std::shared_ptr<StreamState>> targets;
  {
    std::lock_guard lock(mutex_);
    targets = playing_locked(id);
  }
  const auto bytes = std::as_bytes(std::span<const std::int16_t>(samples));
  std::size_t held = 0;
  for (const auto& state : targets) {
    std::lock_guard lock(state->delivery);
    if (state->playing && !state->closed) {
      state->held_back.insert(state->held_back.end(), bytes.begin(), bytes.end());
      ++held;
    }
  }
  return held;
}

void FakeAudioBackend::fail_streams(const std::string& id, const std::string& error) {
  std::vector<std::shared_ptr<StreamState>> targets;
  {
    std::lock_guard lock(mutex_);
    targets = playing_locked(id);
  }
  for (const auto& state : targets) {
    std::lock_guard lock(state->delivery);
    state->die_locked(error);
  }
}

void FakeAudioBackend::disconnect(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const FakeDevice& device) { return device.id == id; });
    if (default_id_ == id) {
      default_id_.reset();
    }
  }
  fail_streams(id, "The requested device is no longer available");
  notify_devices_changed();
}

std::size_t FakeAudioBackend::playing_streams(const std::string& id) const {
  std::vector<std::shared_ptr<StreamState>> targets;
  {
    std::lock_guard lock(mutex_);
    targets = playing_locked(id);
  }
  std::size_t count = 0;
  for (const auto& state : targets) {
    std::lock_guard lock(state->delivery);
    count += state->playing && !state->closed ? 1 : 0;
  }
  return count;
}

std::size_t FakeAudioBackend::streams_built() const {
  std::lock_guard lock(mutex_);
  return streams_built_;
}

Result<std::vector<InputDevice>> FakeAudioBackend::input_devices() {
  std::unique_lock lock(mutex_);
  ++held_queries_;
  hold_cv_.wait(lock, [&] { return !hold_queries_; });
  --held_queries_;
  if (list_error_) {
    return fail(*list_error_);
  }
  std::vector<InputDevice> out;
  for (const auto& device : devices_) {
    out.push_back(InputDevice{device.id, device.name});
  }
  return out;
}

Result<std::optional<InputDevice>> FakeAudioBackend::default_input_device() {
  std::lock_guard lock(mutex_);
  if (!default_id_) {
    return std::optional<InputDevice>();
  }
  auto device = find_locked(*default_id_);
  if (!device) {
    return std::optional<InputDevice>();
  }
  return std::optional<InputDevice>(InputDevice{device->id, device->name});
}

Result<InputStreamConfig> FakeAudioBackend::default_input_config(const InputDevice& device) {
  std::lock_guard lock(mutex_);
  auto found = find_locked(device.id);
  if (!found) {
    return fail("The requested device is no longer available");
  }
  if (found->fail_config) {
    return fail("The requested stream configuration is not supported by the device (fake)");
  }
  return found->config;
}

Result<std::unique_ptr<InputStream>> FakeAudioBackend::build_input_stream(const InputDevice& device,
                                                                          const InputStreamConfig&,
                                                                          BlockCallback on_block,
                                                                          ErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  auto found = find_locked(device.id);
  if (!found) {
    return fail("The requested device is no longer available");
  }
  if (found->fail_build) {
    return fail("Failed building the input stream (fake)");
  }
  auto state = std::make_shared<StreamState>();
  state->device_id = device.id;
  state->on_block = std::move(on_block);
  state->on_error = std::move(on_error);
  state->started_hook = stream_started_hook_;
  std::erase_if(streams_, [](const std::weak_ptr<StreamState>& weak) { return weak.expired(); });
  streams_.push_back(state);
  ++streams_built_;
  return std::unique_ptr<InputStream>(new FakeInputStream(std::move(state), found->fail_start));
}

}  // namespace orvit::audio::testing
