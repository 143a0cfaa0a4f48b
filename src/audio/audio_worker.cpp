#include "audio/audio_worker.hpp"

#include <spdlog/spdlog.h>

#include "common/text.hpp"
#include "orvit_native.h"

namespace orvit {

bool AudioWorkerChannel::send(AudioWorkerCmd cmd) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return false;
    }
    queue_.push_back(std::move(cmd));
  }
  ready_.notify_one();
  return true;
}

std::optional<AudioWorkerCmd> AudioWorkerChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) {
    return std::nullopt;
  }
  AudioWorkerCmd cmd = std::move(queue_.front());
  queue_.pop_front();
  return cmd;
}

void AudioWorkerChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

SckSystemAudioStream::~SckSystemAudioStream() {
  orvit_sck_stop_system_audio(handle_);
  context_.reset();  // only now: the stop above guarantees no callback runs with it any more
}

ActiveHardwareCapture& ActiveHardwareCapture::operator=(ActiveHardwareCapture&& other) noexcept {
  if (this != &other) {
    stop_all();
    system_stream = std::move(other.system_stream);
    device_streams = std::move(other.device_streams);
    pump_stop = std::move(other.pump_stop);
    has_microphone = other.has_microphone;
    has_system_audio = other.has_system_audio;
    other.has_microphone = other.has_system_audio = false;
  }
  return *this;
}

void ActiveHardwareCapture::stop_all() {
  pump_stop.reset();
  device_streams.clear();
  system_stream.reset();
  has_microphone = false;
  has_system_audio = false;
}

bool names_particular_device(const std::optional<std::string>& preferred_device) {
  if (!preferred_device) {
    return false;
  }
  const std::string_view trimmed = text::trim(*preferred_device);
  return !trimmed.empty() && !text::iequals_ascii(trimmed, "default");
}

namespace {

void release_streams(CaptureShared& shared, ActiveHardwareCapture& kept) {
  kept.stop_all();
  shared.flags.system_audio_active.store(false);
  shared.flags.no_microphone.store(false);
  std::lock_guard lock(shared.buffers_mutex);
  (void)shared.buffers.pre_roll.drain_snapshot();
  shared.buffers.mic_level = 0.0f;
  shared.buffers.system_level = 0.0f;
  shared.buffers.mic_silent_since_ms = 0;
}

Result<bool> ensure_streams(const std::shared_ptr<CaptureShared>& shared, ActiveHardwareCapture& kept,
                            const AudioWorkerCmd::EnsureStreams& cmd) {
  if (!cmd.force_reopen && kept.is_open() && (!cmd.want_system_audio || kept.has_system_audio)) {
    return kept.has_system_audio;
  }
  auto opened = open_hardware_streams(shared, cmd.want_system_audio, cmd.preferred_device);
  if (!opened && names_particular_device(cmd.preferred_device)) {
    opened = open_hardware_streams(shared, cmd.want_system_audio, std::nullopt);
  }
  CaptureFlags& flags = shared->flags;
  if (opened) {
    flags.system_audio_active.store(opened->has_system_audio);
    flags.no_microphone.store(!opened->has_microphone);
    if (cmd.want_system_audio) {
      flags.system_audio_missing.store(!opened->has_system_audio);
    }
    // The new streams already play; only now do the old ones stop.
    kept = std::move(*opened);
    return kept.has_system_audio;
  }
  if (kept.is_open()) {
    spdlog::warn("Replacement stream open failed on route change; keeping existing stream alive: {}",
                 opened.error().full_chain());
    return kept.has_system_audio;
  }
  flags.system_audio_active.store(false);
  return fail(opened.error());
}

}  // namespace

void run_audio_worker(std::shared_ptr<CaptureShared> shared, std::shared_ptr<AudioWorkerChannel> channel) {
  ActiveHardwareCapture kept;
  while (auto cmd = channel->receive()) {
    if (auto* ensure = std::get_if<AudioWorkerCmd::EnsureStreams>(&cmd->value)) {
      Result<bool> answer = ensure_streams(shared, kept, *ensure);
      ensure->reply.set_value(std::move(answer));
    } else {
      release_streams(*shared, kept);
    }
  }
  kept.stop_all();
}

}  // namespace orvit
