#include "meetings/meeting_monitor.hpp"

#include <boost/asio/steady_timer.hpp>

#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "detect/environment_poll.hpp"

namespace orvit {
namespace {

constexpr std::uint64_t kCompanionScanEvery = 5;

// The detection settings of one tick, copied under the configuration mutex.
struct DetectionSettings {
  CallDetectionMode mode = CallDetectionMode::Off;  // Off when detection is disabled
  std::uint64_t confirm_ms = 0;
  std::vector<std::string> excluded_apps;
};

}  // namespace

bool is_scanned_companion_name(std::string_view name) {
  return text::iequals_ascii(name, "CptHost") || text::iequals_ascii(name, "CptHost.exe") ||
         text::iequals_ascii(name, "avconferenced");
}

MeetingMonitor::MeetingMonitor(DesktopRuntime runtime, MeetingMonitorOptions options)
    : rt_(std::move(runtime)), options_(std::move(options)) {}

asio::awaitable<void> MeetingMonitor::tick() {
  ++ticks_;
  const DetectionSettings settings = rt_.config->with([](const DesktopConfig& c) {
    return DetectionSettings{c.call_detection_enabled ? c.call_detection_mode : CallDetectionMode::Off,
                             c.detection_confirm_ms, c.excluded_apps};
  });
  const EnvironmentSnapshot snapshot = co_await take_snapshot(ticks_ % kCompanionScanEvery == 0);
  follow_foreground(snapshot);
  // Detection rests while a meeting records.
  if (rt_.audio->flags().meeting_recording.load()) co_return;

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
  if (settings.mode != CallDetectionMode::AskPopup) co_return;
  // The fresh call replaces the stored one on every tick; the pages hear of it when the offered signature changes.
  const bool changed = rt_.state->with([&](RuntimeMutableState& s) {
    const bool differs = !s.pending_detected_call || s.pending_detected_call->signature_key != call->signature_key;
    s.pending_detected_call = *call;
    return differs;
  });
  if (changed) rt_.sync_overlay_windows_and_broadcast();
}

asio::awaitable<EnvironmentSnapshot> MeetingMonitor::take_snapshot(bool scan_companions) {
  auto probe = options_.probe;
  auto warm = rt_.capture_streams_warm;
  auto list_processes = options_.list_processes;
  const uid_t user = options_.user;
  auto poll = [=] {
    EnvironmentSnapshot snapshot = platform::poll_environment_snapshot(*probe, *warm);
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

void MeetingMonitor::withdraw_offer() {
  const bool had_offer = rt_.state->with([](RuntimeMutableState& s) {
    const bool had = s.pending_detected_call.has_value();
    s.pending_detected_call.reset();
    return had;
  });
  if (had_offer) rt_.sync_overlay_windows_and_broadcast();
}

asio::awaitable<void> meeting_monitor_loop(DesktopRuntime runtime, MeetingMonitorOptions options,
                                           std::stop_token stop) {
  const auto period = options.period;
  MeetingMonitor monitor(std::move(runtime), std::move(options));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    co_await monitor.tick();
  }
}

}  // namespace orvit
