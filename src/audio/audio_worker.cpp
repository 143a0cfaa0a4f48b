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
    retired = std::move(other.retired);
    generation = other.generation;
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
  if (retired) retired->store(true);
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

// The worker's private state: the kept capture and who needs it.
class AudioWorker {
 public:
  explicit AudioWorker(std::shared_ptr<CaptureShared> shared) : shared_(std::move(shared)) {}
  ~AudioWorker() { close_capture(); }

  void handle(AudioWorkerCmd& cmd) {
    if (auto* ensure = std::get_if<AudioWorkerCmd::EnsureStreams>(&cmd.value)) {
      ensure->reply.set_value(ensure_for_user(*ensure));
    } else if (auto* refresh = std::get_if<AudioWorkerCmd::RefreshStreams>(&cmd.value)) {
      refresh->reply.set_value(refresh_streams(*refresh));
    } else if (auto* settle = std::get_if<AudioWorkerCmd::SettleStreams>(&cmd.value)) {
      settle->reply.set_value(settle_streams());
    } else if (std::holds_alternative<AudioWorkerCmd::RetryLostCapture>(cmd.value)) {
      retry_lost_capture();
    } else {
      release(std::get<AudioWorkerCmd::ReleaseStreams>(cmd.value).user);
    }
  }

 private:
  bool needed() const { return meeting_needs_ || dictation_needs_; }
  void set_need(StreamUser user, bool needs) {
    (user == StreamUser::kMeeting ? meeting_needs_ : dictation_needs_) = needs;
  }

  Result<bool> ensure_for_user(const AudioWorkerCmd::EnsureStreams& cmd) {
    Result<bool> answer = ensure(cmd.want_system_audio, cmd.preferred_device, cmd.force_reopen);
    if (cmd.user) {
      set_need(*cmd.user, answer.has_value());  // a failed start leaves its user without streams
      if (answer && (*cmd.user == StreamUser::kMeeting || !meeting_needs_)) {
        remember_request(cmd.want_system_audio, cmd.preferred_device);
      }
    }
    return answer;
  }

  void remember_request(bool want_system_audio, const std::optional<std::string>& preferred_device) {
    last_want_system_audio_ = want_system_audio;
    last_preferred_device_ = preferred_device;
  }

  void retry_lost_capture() {
    shared_->retry_pending.store(false);
    if (!needed() || !shared_->flags.capture_stream_lost.load()) {
      return;
    }
    (void)ensure(last_want_system_audio_ && meeting_needs_, last_preferred_device_, true);
  }

  Result<bool> refresh_streams(const AudioWorkerCmd::RefreshStreams& cmd) {
    if (!needed()) {
      // Idle: nothing records, so no stream opens; only the name shown for the microphone follows the route.
      if (auto name = audio::default_input_device_name(*shared_->backend)) {
        std::lock_guard lock(shared_->buffers_mutex);
        shared_->buffers.active_mic_name = *name;
      }
      return kept_.has_system_audio;
    }
    remember_request(cmd.want_system_audio, cmd.preferred_device);
    return ensure(cmd.want_system_audio && meeting_needs_, cmd.preferred_device, true);
  }

  // A stream that fails to settle has nothing more to give: its loss is reported through its error callback.
  bool settle_streams() {
    for (auto& stream : kept_.device_streams) {
      (void)stream->settle();
    }
    return !kept_.device_streams.empty();
  }

  void release(std::optional<StreamUser> user) {
    if (user) {
      set_need(*user, false);
    }
    if (needed()) {
      return;  // the other activity still records through these streams
    }
    close_capture();
    shared_->flags.system_audio_active.store(false);
    shared_->flags.no_microphone.store(false);
    std::lock_guard lock(shared_->buffers_mutex);
    (void)shared_->buffers.pre_roll.drain_snapshot();
    shared_->buffers.mic_level = 0.0f;
    shared_->buffers.system_level = 0.0f;
    shared_->buffers.mic_silent_since_ms = 0;
  }

  void close_capture() {
    kept_.stop_all();
    shared_->mic_watch.opened_ms.store(0);
    shared_->flags.capture_stream_lost.store(false);  // nothing is left to reopen
    reopen_failing_ = false;
  }

  Result<bool> ensure(bool want_system_audio, const std::optional<std::string>& preferred_device, bool force_reopen) {
    if (!force_reopen && kept_.is_open() && (!want_system_audio || kept_.has_system_audio)) {
      return kept_.has_system_audio;
    }
    CaptureFlags& flags = shared_->flags;
    StreamGenerations& generations = shared_->generations;
    // The open is marked before its streams start: their first blocks find the hole of a lost capture however
    // soon they come, and the lost mark stays until the new streams have replaced the old ones (when the reopen
    // fails, the loss stands and the next retry tries again).
    const bool was_lost = force_reopen && flags.capture_stream_lost.load();
    const std::uint64_t generation = generations.opened.fetch_add(1) + 1;
    const std::uint64_t opened_at = shared_->now_ms();
    generations.opened_at_ms.store(opened_at);
    if (was_lost) {
      generations.loss_reopen_at_ms.store(opened_at);
      generations.loss_reopen.store(generation);
    }
    auto opened = open_hardware_streams(shared_, generation, want_system_audio, preferred_device);
    if (!opened && names_particular_device(preferred_device)) {
      opened = open_hardware_streams(shared_, generation, want_system_audio, std::nullopt);
    }
    if (opened) {
      reopen_failing_ = false;
      flags.system_audio_active.store(opened->has_system_audio);
      flags.no_microphone.store(!opened->has_microphone);
      if (want_system_audio) {
        flags.system_audio_missing.store(!opened->has_system_audio);
      }
      // The new streams already play; only now do the old ones stop.
      kept_ = std::move(*opened);
      generations.retired_below.store(generation);
      shared_->mic_watch.opened_ms.store(kept_.has_microphone ? shared_->now_ms() : 0);
      if (generations.dead_any.load() < generation) {
        flags.capture_stream_lost.store(false);  // unless a new stream failed already
      }
      return kept_.has_system_audio;
    }
    if (was_lost) {
      shared_->note_capture_loss(opened.error().message());
    }
    if (kept_.is_open()) {
      // Once per streak of failures: a lost capture is retried on every tick until a reopen succeeds.
      if (!std::exchange(reopen_failing_, true)) {
        spdlog::warn("Replacement stream open failed on route change; keeping existing stream alive: {}",
                     opened.error().full_chain());
      }
      return kept_.has_system_audio;
    }
    flags.system_audio_active.store(false);
    return fail(opened.error());
  }

  std::shared_ptr<CaptureShared> shared_;
  ActiveHardwareCapture kept_;
  bool meeting_needs_ = false;
  bool dictation_needs_ = false;
  bool reopen_failing_ = false;  // the last forced reopen failed and kept the old capture
  // What the last open for a user (or route refresh) asked for: a retry of a lost capture asks the same.
  bool last_want_system_audio_ = false;
  std::optional<std::string> last_preferred_device_;
};

}  // namespace

void run_audio_worker(std::shared_ptr<CaptureShared> shared, std::shared_ptr<AudioWorkerChannel> channel) {
  AudioWorker worker(std::move(shared));
  while (auto cmd = channel->receive()) {
    worker.handle(*cmd);
  }
}

}  // namespace orvit
