#include "meetings/meeting_monitor.hpp"

#include <spdlog/spdlog.h>

#include "common/async_mutex.hpp"
#include "common/async_runtime.hpp"
#include "common/process_table.hpp"
#include "common/text.hpp"
#include "detect/environment_poll.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/periodic.hpp"
#include "meetings/spool_tasks.hpp"
#include "native/core/shell_cmd.hpp"
#include "native/core/sleep_services.hpp"
#include "orvit_native.h"
#include "runtime/overlay_sync.hpp"

namespace orvit {
namespace {

constexpr std::uint64_t kCompanionScanEvery = 5;
constexpr std::uint64_t kDefaultMaxAutoRecordSecs = 14'400;
constexpr std::uint64_t kMinAutoRecordSecs = 60;

// The detection settings of one tick, copied under the configuration mutex.
struct DetectionSettings {
  CallDetectionMode mode = CallDetectionMode::Off;  // Off when detection is disabled
  std::uint64_t confirm_ms = 0;
  std::vector<std::string> excluded_apps;
};

// What the recording checks read under the state mutex.
struct RecordingView {
  std::uint64_t elapsed_secs = 0;
  std::optional<std::string> call_signature;
  bool voice_note = false;
  bool call_audio_seen = false;
};

}  // namespace

std::uint64_t max_auto_record_secs(const std::optional<std::string>& value) {
  if (!value) return kDefaultMaxAutoRecordSecs;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 19) return kDefaultMaxAutoRecordSecs;
  std::uint64_t secs = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultMaxAutoRecordSecs;
    secs = secs * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return secs >= kMinAutoRecordSecs ? secs : kDefaultMaxAutoRecordSecs;
}

bool is_scanned_companion_name(std::string_view name) {
  return text::iequals_ascii(name, "CptHost") || text::iequals_ascii(name, "CptHost.exe") ||
         text::iequals_ascii(name, "avconferenced");
}

std::vector<proc::ProcessEntry> scanned_companion_processes() {
  return proc::shared_process_table().with([](proc::ProcessTable& table) {
    table.refresh_if_older(proc::kTickListingMaxAge);
    return table.named([](std::string_view name) { return is_scanned_companion_name(text::to_valid_utf8(name)); });
  });
}

MeetingMonitor::MeetingMonitor(DesktopRuntime runtime, MeetingMonitorOptions options)
    : rt_(std::move(runtime)), options_(std::move(options)) {}

asio::awaitable<bool> stop_recording_for_sleep(DesktopRuntime runtime, MeetingTimingPtr timing) {
  if (!orvit_macos_take_system_will_sleep()) co_return false;
  // The recording flag is read under the lifecycle lock: a start in progress finishes first, and its meeting stops.
  const AsyncMutex::Guard lifecycle = co_await runtime.meeting_lifecycle_lock->lock();
  if (!runtime.audio->flags().meeting_recording.load()) co_return false;
  spdlog::info("System entering sleep; auto-finalizing active meeting safely");
  co_await stop_meeting_locked(runtime, false, std::move(timing));
  co_return true;
}

asio::awaitable<void> MeetingMonitor::tick() {
  ++ticks_;
  end_expired_meter_test();
  if (co_await stop_recording_for_sleep(rt_, options_.stop_timing)) co_return;
  co_await follow_route_change();
  report_recording_health();
  const DetectionSettings settings = rt_.config->with([](const DesktopConfig& c) {
    return DetectionSettings{c.call_detection_enabled ? c.call_detection_mode : CallDetectionMode::Off,
                             c.detection_confirm_ms, c.excluded_apps};
  });
  const bool recording = rt_.audio->flags().meeting_recording.load();
  const EnvironmentSnapshot snapshot =
      co_await take_snapshot(ticks_ % kCompanionScanEvery == 0, recording || settings.mode != CallDetectionMode::Off);
  follow_foreground(snapshot);
  // Detection rests while a meeting records. The flag is read under the lifecycle lock, held through the offer or
  // the automatic start: a start in progress finishes first, and no offer is made beside the meeting it began. A free
  // lock is taken at once: waiting for it posts to the other runtime thread and wakes it on every tick.
  AsyncMutex::Guard lifecycle = rt_.meeting_lifecycle_lock->try_lock();
  if (!lifecycle.owns_lock()) lifecycle = co_await rt_.meeting_lifecycle_lock->lock();
  if (rt_.audio->flags().meeting_recording.load()) {
    lifecycle.unlock();  // the automatic stops take it themselves
    co_await recording_checks(snapshot);
    co_return;
  }

  if (settings.mode == CallDetectionMode::Off) {
    withdraw_offer();
    co_return;
  }
  const std::uint64_t now_ms = options_.now_epoch_ms();
  const auto call = rt_.call_detector->with([&](CallDetector& detector) {
    return detector.evaluate_with_confirmation(snapshot, settings.excluded_apps, settings.confirm_ms, now_ms);
  });
  if (!call) {
    withdraw_offer();
    co_return;
  }
  if (settings.mode == CallDetectionMode::AutoRecord) {
    // A failed start is tried again on the next tick while the call stays confirmed.
    // Named first: g++ 12 may destroy a temporary inside a co_await expression twice.
    MeetingStartRequest request{call->suggested_title, call->provider_name, call->app_name, call->signature_key,
                                call->is_voice_note_candidate};
    (void)co_await start_meeting_locked(rt_, std::move(request));
    co_return;
  }
  // The fresh call replaces the stored one on every tick; the pages hear of it when the offered signature changes.
  const bool changed = rt_.state->with([&](RuntimeMutableState& s) {
    const bool differs = !s.pending_detected_call || s.pending_detected_call->signature_key != call->signature_key;
    s.pending_detected_call = *call;
    return differs;
  });
  if (changed) rt_.sync_overlay_windows_and_broadcast();
}

void MeetingMonitor::on_sleep_notice() {
  rt_.runtime->spawn("sleep_stop_task", stop_recording_for_sleep(rt_, options_.stop_timing));
}

asio::awaitable<EnvironmentSnapshot> MeetingMonitor::take_snapshot(bool scan_companions, bool probe_processes) {
  auto probe = options_.probe;
  auto warm = rt_.capture_streams_warm;
  auto list_processes = options_.list_processes;
  const uid_t user = options_.user;
  auto poll = [=] {
    EnvironmentSnapshot snapshot = platform::poll_environment_snapshot(
        *probe, *warm, probe_processes ? platform::ProcessProbes::kAsk : platform::ProcessProbes::kSkip);
    const bool recording_input = std::any_of(snapshot.audio_clients.begin(), snapshot.audio_clients.end(),
                                             [](const AudioClientProcess& c) { return c.running_input; });
    // Listing every process costs: only every 5th tick, and only while no process records.
    if (scan_companions && !recording_input) {
      for (const proc::ProcessEntry& process : list_processes()) {
        const std::string name = text::to_valid_utf8(process.name);
        if (process.uid == user && is_scanned_companion_name(name)) snapshot.companion_processes.push_back(name);
      }
    }
    return snapshot;
  };
  // The probes answer from their tables most of the time: then the snapshot is taken here, without a hop to the
  // blocking pool and back. What must wait (a connect to the sound server, the X server's window list, a look
  // through every process's descriptors for a camera) runs on the pool.
  if (probe->answers_at_once(probe_processes)) co_return poll();
  co_return co_await run_blocking(rt_.runtime->blocking_pool(), poll);
}

void MeetingMonitor::follow_foreground(const EnvironmentSnapshot& snapshot) {
  if (!snapshot.frontmost_application) return;
  const std::string& app = *snapshot.frontmost_application;
  const DictationContext context = call_detector::classify_foreground_app(app);
  // The program's own windows never become dictation's target.
  const bool own = text::contains(text::ascii_lower(app), "orvit");
  rt_.state->with([&](RuntimeMutableState& s) {
    s.dictation_context = context;
    if (!own) s.last_foreground_app = app;
  });
}

void MeetingMonitor::end_expired_meter_test() {
  const bool expired = rt_.state->with([](RuntimeMutableState& s) {
    if (!s.meter_test_until || std::chrono::steady_clock::now() < *s.meter_test_until) return false;
    s.meter_test_until.reset();
    return true;
  });
  const CaptureFlags& flags = rt_.audio->flags();
  if (!expired || flags.dictation_capturing.load() || flags.meeting_recording.load()) return;
  rt_.audio->cancel_dictation();  // releases the hardware streams
  rt_.capture_streams_warm->store(false);
}

asio::awaitable<void> MeetingMonitor::follow_route_change() {
  // The route flag is taken (seen once); a lost capture stays lost until a reopen replaces it, so a failed reopen
  // is tried again on the next tick.
  const bool route_changed = orvit_macos_take_audio_route_changed();
  const bool stream_lost = rt_.audio->capture_stream_lost();
  if (!route_changed && !stream_lost) co_return;
  const auto [preferred, system_audio] = rt_.config->with([](const DesktopConfig& c) {
    return std::pair{c.preferred_mic_device, c.stereo_dual_bus_meetings};
  });
  auto refresh = [audio = rt_.audio, preferred, system_audio] {
    audio->refresh_on_route_change(preferred, system_audio);
  };
  co_await on_blocking_pool(rt_, refresh);
}

void MeetingMonitor::report_recording_health() {
  const CaptureFlags& flags = rt_.audio->flags();
  if (!flags.meeting_recording.load()) {
    recording_fault_shown_ = false;
    return;
  }
  std::optional<std::string> fault;
  if (auto failing = rt_.audio->spool_write_health().failing) {
    fault = "Recording is not being saved: " + *failing;
  } else if (auto lost = rt_.audio->capture_interruption()) {
    fault = "Recording interrupted: " + *lost;
  }
  if (fault) {
    rt_.set_clean_status(*fault, true);
    recording_fault_shown_ = true;
  } else if (std::exchange(recording_fault_shown_, false)) {
    rt_.set_clean_status("Recording resumed", false);
  } else {
    return;
  }
  rt_.sync_overlay_windows_and_broadcast();
}

bool MeetingMonitor::call_audio_now(const EnvironmentSnapshot& snapshot, bool seen_before) {
  if (seen_before) return true;
  const bool playing = std::any_of(snapshot.audio_clients.begin(), snapshot.audio_clients.end(), [](const auto& c) {
    return c.running_output && !call_detector::is_excluded_system_audio_daemon(c.bundle_id, c.process_name);
  });
  const bool now = playing || rt_.audio->live_levels().system_level > kCallAudioSystemLevel;
  if (now) {
    rt_.state->with([](RuntimeMutableState& s) {
      s.call_audio_seen = true;
      s.voice_note_session = false;
    });
  }
  return now;
}

asio::awaitable<void> MeetingMonitor::recording_checks(const EnvironmentSnapshot& snapshot) {
  const RecordingView view = rt_.state->with([](const RuntimeMutableState& s) {
    return RecordingView{DesktopRuntime::current_meeting_elapsed_secs(s), s.active_call_signature, s.voice_note_session,
                         s.call_audio_seen};
  });
  // A manual meeting (no call signature) is never stopped by the cap or the dead-call rule.
  if (view.call_signature) {
    const std::uint64_t cap = max_auto_record_secs(options_.max_auto_record_env());
    if (view.elapsed_secs >= cap) {
      spdlog::info(
          "Auto-recorded meeting reached max duration cap; auto-finalizing safely elapsed_secs={} "
          "max_auto_secs={}",
          view.elapsed_secs, cap);
      co_await stop_meeting_internal(rt_, false, options_.stop_timing);
      co_return;
    }
    if (rt_.audio->flags().meeting_paused.load()) {
      rt_.state->with([](RuntimeMutableState& s) { s.dead_call_ticks = 0; });
    } else {
      const bool audio_now = call_audio_now(snapshot, view.call_audio_seen);
      const bool alive = call_detector::is_detected_session_still_alive(snapshot, *view.call_signature);
      const std::uint32_t limit = view.voice_note && !audio_now ? kDeadCallTicksVoiceNote : kDeadCallTicks;
      const bool dead = rt_.state->with([&](RuntimeMutableState& s) {
        s.dead_call_ticks = alive ? 0 : (s.dead_call_ticks == UINT32_MAX ? UINT32_MAX : s.dead_call_ticks + 1);
        return s.dead_call_ticks >= limit;
      });
      if (dead) {
        co_await stop_meeting_internal(rt_, false, options_.stop_timing);
        co_return;
      }
    }
  }
  const std::uint64_t elapsed =
      rt_.state->with([](const RuntimeMutableState& s) { return DesktopRuntime::current_meeting_elapsed_secs(s); });
  platform::macos_imp::dispatch_shell_cmd(
      {platform::macos_imp::ShellCmd::SetMenubarBadge{overlay::menubar_title(elapsed)}});
}

void MeetingMonitor::withdraw_offer() {
  const bool had_offer = rt_.state->with([](RuntimeMutableState& s) {
    const bool had = s.pending_detected_call.has_value();
    s.pending_detected_call.reset();
    return had;
  });
  if (had_offer) rt_.sync_overlay_windows_and_broadcast();
}

void stop_recordings_on_sleep_notice(const std::shared_ptr<MeetingMonitor>& monitor) {
  platform::macos_imp::on_system_will_sleep([weak = std::weak_ptr<MeetingMonitor>(monitor)] {
    if (auto alive = weak.lock()) alive->on_sleep_notice();
  });
}

asio::awaitable<void> meeting_monitor_loop(DesktopRuntime runtime, MeetingMonitorOptions options,
                                           std::stop_token stop) {
  const auto period = options.period;
  auto monitor = std::make_shared<MeetingMonitor>(std::move(runtime), std::move(options));
  stop_recordings_on_sleep_notice(monitor);
  std::function<asio::awaitable<void>()> tick = [monitor] { return monitor->tick(); };
  co_await run_periodically(period, std::move(stop), std::move(tick));
}

}  // namespace orvit
