#include "audio/capture_engine.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>

#include "audio/capture_sinks.hpp"
#include "audio/sample_convert.hpp"
#include "common/text.hpp"
#include "common/thread_name.hpp"

namespace orvit {

CaptureShared::CaptureShared(std::shared_ptr<audio::AudioDeviceBackend> backend_in, CaptureTiming timing_in)
    : backend(std::move(backend_in)), timing(std::move(timing_in)), spool_writer(timing.spool_writer) {}

namespace {

CaptureTiming with_defaults(CaptureTiming timing) {
  if (!timing.now_ms) {
    timing.now_ms = [] { return audio_engine::now_ms(); };
  }
  return timing;
}

}  // namespace

AudioCaptureEngine::AudioCaptureEngine(std::shared_ptr<audio::AudioDeviceBackend> backend, CaptureTiming timing)
    : shared_(std::make_shared<CaptureShared>(std::move(backend), with_defaults(std::move(timing)))),
      worker_tx_(std::make_shared<AudioWorkerChannel>()) {
  if (auto name = audio::default_input_device_name(*shared_->backend)) {
    std::lock_guard lock(shared_->buffers_mutex);
    shared_->buffers.active_mic_name = *name;
  }
  worker_ = std::thread([shared = shared_, channel = worker_tx_] {
    name_this_thread("orvit-audio");
    run_audio_worker(shared, channel);
  });
  watch_ = std::thread([this] {
    name_this_thread("orvit-capwatch");
    run_watch();
  });
}

AudioCaptureEngine::~AudioCaptureEngine() {
  {
    std::lock_guard lock(shared_->watch_mutex);
    shared_->watch_stop = true;
  }
  shared_->watch_wake.notify_all();
  if (watch_.joinable()) {
    watch_.join();
  }
  worker_tx_->close();
  if (worker_.joinable()) {
    worker_.join();
  }
}

template <class Command>
Result<bool> AudioCaptureEngine::ask_worker(Command cmd) {
  std::future<Result<bool>> reply = cmd.reply.get_future();
  if (!worker_tx_->send(AudioWorkerCmd{std::move(cmd)})) {
    return fail("Audio worker thread stopped");
  }
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return fail("Audio worker failed to respond");
  }
}

Result<bool> AudioCaptureEngine::ensure_streams_started_with_device(bool want_system_audio,
                                                                    std::optional<std::string> preferred_device,
                                                                    bool force_reopen, std::optional<StreamUser> user) {
  AudioWorkerCmd::EnsureStreams cmd;
  cmd.preferred_device = std::move(preferred_device);
  cmd.want_system_audio = want_system_audio;
  cmd.force_reopen = force_reopen;
  cmd.user = user;
  return ask_worker(std::move(cmd));
}

void AudioCaptureEngine::request_stream_release(std::optional<StreamUser> user) {
  (void)worker_tx_->send(AudioWorkerCmd{AudioWorkerCmd::ReleaseStreams{user}});
}

void AudioCaptureEngine::settle_streams_for_stop() {
  // A hung sound server keeps the worker in operations that wait out their time-outs (a reopen takes several):
  // the stop waits for the settle a bounded time and then ends with what has arrived.
  AudioWorkerCmd::SettleStreams cmd;
  std::future<Result<bool>> reply = cmd.reply.get_future();
  if (!worker_tx_->send(AudioWorkerCmd{std::move(cmd)})) return;
  (void)reply.wait_for(shared_->timing.settle_limit);
}

void AudioCaptureEngine::refresh_on_route_change(std::optional<std::string> preferred_device, bool want_system_audio) {
  AudioWorkerCmd::RefreshStreams cmd;
  cmd.preferred_device = std::move(preferred_device);
  cmd.want_system_audio = want_system_audio;
  if (auto reopened = ask_worker(std::move(cmd)); !reopened) {
    spdlog::warn("Failed hot-swapping audio stream after device route change: {}", reopened.error().full_chain());
  }
}

void AudioCaptureEngine::check_mic_stall() const {
  const CaptureFlags& flags = shared_->flags;
  MicWatch& watch = shared_->mic_watch;
  const std::uint64_t opened = watch.opened_ms.load();
  if (!flags.meeting_recording.load() || flags.meeting_paused.load() || opened == 0) {
    return;
  }
  const std::uint64_t now = shared_->now_ms();
  if (watch_held_up(watch.watched_ms.load(), now)) {
    return;  // the program itself could not run: its streams have not had their turn yet
  }
  const std::uint64_t since = std::max({opened, watch.last_block_ms.load(), watch.resumed_ms.load()});
  if (now < since || now - since < kMicStallMs) {
    return;
  }
  {
    std::lock_guard lock(shared_->buffers_mutex);
    if (shared_->buffers.mic_silent_since_ms == 0) {
      shared_->buffers.mic_silent_since_ms = since;
    }
  }
  std::uint64_t reported = watch.reported_stall_ms.load();
  if (reported != since && watch.reported_stall_ms.compare_exchange_strong(reported, since)) {
    spdlog::warn("The microphone delivered nothing for {} ms while recording; reopening it", now - since);
    shared_->note_capture_loss("the microphone delivers no audio");
    shared_->flags.capture_stream_lost.store(true);
  }
}

void AudioCaptureEngine::set_meeting_paused(bool paused) {
  follow_pause_change(shared_->flags.meeting_paused.exchange(paused), paused);
}

bool AudioCaptureEngine::toggle_meeting_paused() {
  auto& flag = shared_->flags.meeting_paused;
  bool before = flag.load();
  while (!flag.compare_exchange_weak(before, !before)) {
  }
  follow_pause_change(before, !before);
  return before;
}

void AudioCaptureEngine::follow_pause_change(bool was_paused, bool paused) {
  if (was_paused == paused || !shared_->flags.meeting_recording.load()) {
    return;
  }
  const std::uint64_t now = shared_->now_ms();
  std::lock_guard lock(shared_->buffers_mutex);
  SharedCaptureBuffers& b = shared_->buffers;
  if (paused) {
    release_lost_microphone_audio(*shared_, b);
    fill_timeline_hole(*shared_, b, now, 0);  // a capture lost at the pause: its hole up to the pause
    return;
  }
  b.timeline_ms = now;
  b.system_timeline_ms = now;
  b.mic_padded_frames = 0;
  b.system_padded_frames = 0;
  shared_->mic_watch.resumed_ms.store(now);
}

void AudioCaptureEngine::run_watch() {
  CaptureShared& s = *shared_;
  std::unique_lock lock(s.watch_mutex);
  // The next check's time; unset (min) while nothing is watched.
  constexpr auto kUnset = std::chrono::steady_clock::time_point::min();
  std::chrono::steady_clock::time_point next_tick = kUnset;
  while (!s.watch_stop) {
    if (!s.flags.meeting_recording.load() && !s.flags.capture_stream_lost.load()) {
      next_tick = kUnset;
      s.mic_watch.watched_ms.store(0);
      s.watch_wake.wait(lock);  // nothing to watch: no timer runs
      continue;
    }
    if (next_tick == kUnset) {
      next_tick = std::chrono::steady_clock::now() + s.timing.watch_interval;
    }
    // A wake-up only makes the loop look again; the checks keep their period.
    if (s.watch_wake.wait_until(lock, next_tick) != std::cv_status::timeout || s.watch_stop) {
      continue;
    }
    next_tick = std::chrono::steady_clock::now() + s.timing.watch_interval;
    lock.unlock();
    try {
      watch_tick();
    } catch (const std::exception& error) {
      spdlog::warn("Capture watch check failed: {}", error.what());
    }
    lock.lock();
  }
}

bool AudioCaptureEngine::watch_held_up(std::uint64_t watched_ms, std::uint64_t now_ms) const {
  const auto period = static_cast<std::uint64_t>(shared_->timing.watch_interval.count());
  return watched_ms != 0 && now_ms > watched_ms && now_ms - watched_ms > period + kWatchHeldUpMs;
}

void AudioCaptureEngine::watch_tick() {
  MicWatch& watch = shared_->mic_watch;
  const std::uint64_t now = shared_->now_ms();
  // The stall clock starts afresh before the watch says it has looked: a route check that sees the new look must
  // also see the new start (only this thread writes watched_ms while it watches).
  if (watch_held_up(watch.watched_ms.load(), now)) {
    spdlog::info("The capture watch could not run for a while (the program was stopped or the machine slept)");
    watch.resumed_ms.store(now);
  }
  watch.watched_ms.store(now);
  check_mic_stall();
  if (shared_->flags.capture_stream_lost.load() && !shared_->retry_pending.exchange(true)) {
    if (!worker_tx_->send(AudioWorkerCmd{AudioWorkerCmd::RetryLostCapture{}})) {
      shared_->retry_pending.store(false);
    }
  }
}

bool AudioCaptureEngine::capture_stream_lost() const {
  check_mic_stall();
  return shared_->flags.capture_stream_lost.load();
}

std::optional<std::string> AudioCaptureEngine::capture_interruption() const {
  const CaptureFlags& flags = shared_->flags;
  if (!flags.meeting_recording.load() || flags.meeting_paused.load() || !capture_stream_lost()) {
    return std::nullopt;
  }
  std::lock_guard lock(shared_->loss_mutex);
  return shared_->capture_loss_error.empty() ? std::string("the audio capture stopped") : shared_->capture_loss_error;
}

std::vector<std::string> AudioCaptureEngine::list_available_input_devices() const {
  return audio::list_available_input_devices(*shared_->backend);
}

std::optional<std::string> AudioCaptureEngine::default_input_device_name() const {
  return audio::default_input_device_name(*shared_->backend);
}

LiveLevels AudioCaptureEngine::live_levels() const {
  LiveLevels levels;
  float system_level = 0.0f;
  {
    std::lock_guard lock(shared_->buffers_mutex);
    const SharedCaptureBuffers& b = shared_->buffers;
    levels.active_mic_name = b.active_mic_name;
    levels.mic_level = b.mic_level;
    system_level = b.system_level;
    for (std::size_t i = 0; i < kLevelBarCount; ++i) {
      levels.level_bars[i] = b.level_bars[i];
    }
  }
  const std::uint64_t now = shared_->now_ms();
  const std::uint64_t last = shared_->flags.last_system_sample_ms.load();
  levels.system_level = (now > last ? now - last : 0) > 350 ? 0.0f : system_level;
  return levels;
}

std::pair<bool, bool> AudioCaptureEngine::mic_health_warnings() const {
  check_mic_stall();
  const CaptureFlags& flags = shared_->flags;
  const bool no_microphone = flags.no_microphone.load();
  if (!flags.meeting_recording.load() || flags.meeting_paused.load() || no_microphone) {
    return {false, no_microphone};
  }
  std::uint64_t silent_since = 0;
  {
    std::lock_guard lock(shared_->buffers_mutex);
    silent_since = shared_->buffers.mic_silent_since_ms;
  }
  const std::uint64_t now = shared_->now_ms();
  const bool silence = silent_since != 0 && (now > silent_since ? now - silent_since : 0) >= 10'000;
  return {silence, no_microphone};
}

}  // namespace orvit
