#pragma once
// A fake audio device backend that tests drive: they declare devices, feed blocks into the streams of a device,
// make a stream fail, unplug a device and change the default. Blocks are delivered synchronously on the feeding
// thread, so a test knows that a block has been handled when feed() returns. Adding and unplugging a device tell
// the devices-changed handler, on the test's thread, as the sound server would; device list queries can be held
// to play a sound server that does not answer.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_device.hpp"

namespace orvit::audio::testing {

struct FakeDevice {
  std::string id;
  std::optional<std::string> name;  // none: a device whose name cannot be read
  InputStreamConfig config{1, 16000, DeviceSampleFormat::kF32};
  bool fail_config = false;
  bool fail_build = false;
  bool fail_start = false;  // the stream fails while starting: start() returns the error, no error callback
};

// A device that delivers 16 kHz mono signed 16-bit blocks, as the tests feed them.
FakeDevice i16_device(std::string id, std::optional<std::string> name);

class FakeAudioBackend final : public AudioDeviceBackend, public std::enable_shared_from_this<FakeAudioBackend> {
 public:
  FakeAudioBackend() = default;

  // Test set-up and control; any thread.
  void set_devices(std::vector<FakeDevice> devices);
  void set_default_device(std::optional<std::string> id);
  void set_list_error(std::optional<std::string> error);
  void add_device(FakeDevice device);

  // Delivers one block to every playing stream of the device; returns how many streams received it.
  std::size_t feed_bytes(const std::string& id, std::span<const std::byte> bytes,
                         BlockKind kind = BlockKind::kCaptured);
  std::size_t feed_f32(const std::string& id, const std::vector<float>& samples);
  std::size_t feed_i16(const std::string& id, const std::vector<std::int16_t>& samples);
  // The sound server dropped `frames` of the device's 16-bit audio (its buffer overflowed): every playing stream
  // delivers that much silence as lost audio. Returns how many streams received it.
  std::size_t feed_lost_i16(const std::string& id, std::size_t frames);
  // The device captured the block but holds it, as a sound server holds what a busy program has not read yet:
  // every playing stream of the device delivers it in its settle(), before that returns, and loses it when stopped
  // or closed. Returns how many streams hold it.
  std::size_t hold_back_i16(const std::string& id, const std::vector<std::int16_t>& samples);
  // The streams of the device fail: they stop delivering, and those that had started report `error`.
  void fail_streams(const std::string& id, const std::string& error);
  // Unplugs the device: it leaves the list (and the default, if it was), its streams report an error.
  void disconnect(const std::string& id);
  // Makes another device the default ("reroute"); the old default's streams keep playing.
  void reroute_default(std::optional<std::string> id) { set_default_device(std::move(id)); }
  // The answer of default_output_running (initially false).
  void set_default_output_running(bool running);
  // While held, input_devices() waits (without the backend's lock) until released.
  void hold_device_queries(bool hold);
  // How many input_devices() calls are waiting in a hold.
  std::size_t held_device_queries() const;
  // Runs `hook` (with the device id) right after a stream of any device has started, on the thread that started it
  // and before start() returns, so a test can deliver a block while the rest of a capture is still opening. An
  // empty hook removes it.
  void set_stream_started_hook(std::function<void(const std::string&)> hook);

  std::size_t playing_streams(const std::string& id) const;
  std::size_t streams_built() const;

  // AudioDeviceBackend
  Result<std::vector<InputDevice>> input_devices() override;
  Result<std::optional<InputDevice>> default_input_device() override;
  Result<InputStreamConfig> default_input_config(const InputDevice& device) override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const InputStreamConfig& config,
                                                          BlockCallback on_block, ErrorCallback on_error) override;
  void set_input_devices_changed_handler(std::function<void()> on_change) override;
  bool default_output_running() override;

  struct StreamState;  // shared by a stream handle and the backend's registry

 private:
  std::optional<FakeDevice> find_locked(const std::string& id) const;
  std::vector<std::shared_ptr<StreamState>> playing_locked(const std::string& id) const;

  void notify_devices_changed();

  mutable std::mutex mutex_;
  std::condition_variable hold_cv_;
  bool hold_queries_ = false;
  std::size_t held_queries_ = 0;
  std::function<void()> on_devices_changed_;
  std::shared_ptr<std::function<void(const std::string&)>> stream_started_hook_;
  std::vector<FakeDevice> devices_;
  std::optional<std::string> default_id_;
  std::optional<std::string> list_error_;
  std::vector<std::weak_ptr<StreamState>> streams_;
  std::size_t streams_built_ = 0;
  bool output_running_ = false;
};

}  // namespace orvit::audio::testing
