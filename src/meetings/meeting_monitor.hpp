#pragma once
// The meeting monitor loop: every 1.25 s it ends an expired audio-meter test, stops a recording when the machine is
// about to sleep, reopens the capture after an audio route change or a lost stream, takes an environment snapshot
// and remembers the frontmost application for dictation. While a meeting records it decides the automatic stops of
// a detected call's recording (duration cap, call ended) and updates the menu-bar clock; otherwise it runs call
// detection: in ask mode it offers a confirmed call on the banner, in auto-record mode it starts recording it, and
// it withdraws an offer once the call is gone or detection is switched off. Automatic stops are non-forced.
//
// Threads: ticks run on the runtime workers; the probes and the process listing run there too while every probe
// answers from memory (EnvironmentProbe::answers_at_once), else on the blocking pool. Each
// tick takes the configuration, state and call-detector mutexes one at a time and never across a wait.

#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/process_list.hpp"
#include "common/time.hpp"
#include "detect/environment_probe.hpp"
#include "meetings/meeting_timing.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

// The names the companion scan adds (ASCII case ignored): Zoom's and FaceTime's call processes.
bool is_scanned_companion_name(std::string_view name);

// The processes of the shared table's listing (taken anew when it is not this tick's) whose name the companion
// scan takes, with their real user ids. Blocking.
std::vector<proc::ProcessEntry> scanned_companion_processes();

struct MeetingMonitorOptions {
  std::chrono::nanoseconds period = std::chrono::milliseconds(1250);    // between ticks; the first comes at once
  std::function<std::uint64_t()> now_epoch_ms = timefmt::now_epoch_ms;  // the call detector's clock
  std::shared_ptr<EnvironmentProbe> probe = std::make_shared<NativeEnvironmentProbe>();
  // The processes the companion scan looks at, with their real user ids (blocking). By default those of this
  // tick's listing of the shared process table (the snapshot's probes took it a moment before) whose name the
  // scan takes; only their status files are read.
  std::function<std::vector<proc::ProcessEntry>()> list_processes = scanned_companion_processes;
  uid_t user = ::getuid();  // whose processes the companion scan looks at
  // The duration cap's variable; the process environment by default.
  std::function<std::optional<std::string>()> max_auto_record_env = [] {
    const char* value = std::getenv("ORVIT_DESKTOP_MAX_AUTO_RECORD_SECS");
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  MeetingTimingPtr stop_timing = default_meeting_timing();  // handed to the automatic stops
};

// The duration cap of a detected call's recording in seconds from `ORVIT_DESKTOP_MAX_AUTO_RECORD_SECS`: its value
// when it is an unsigned decimal integer (an optional leading "+", no blanks) of at least 60, else 14,400.
std::uint64_t max_auto_record_secs(const std::optional<std::string>& value);

// A level of the system audio above this counts as call audio.
inline constexpr float kCallAudioSystemLevel = 0.008f;
// A detected call not found alive for this many ticks in a row is over: 20 for a voice-note meeting that never had
// call audio, 72 otherwise.
inline constexpr std::uint32_t kDeadCallTicksVoiceNote = 20;
inline constexpr std::uint32_t kDeadCallTicks = 72;

class MeetingMonitor {
 public:
  MeetingMonitor(DesktopRuntime runtime, MeetingMonitorOptions options);

  // One tick after its wait: counts it, ends an expired meter test, stops a recording at the will-sleep flag (and
  // ends the tick), follows a route change, takes the snapshot (on every 5th tick, while nothing records input,
  // with the companion processes added), follows the frontmost application, then runs the recording checks while
  // a meeting records, else detection (offering, withdrawing or auto-recording the call).
  boost::asio::awaitable<void> tick();
  std::uint64_t tick_count() const { return ticks_; }
  // The system is about to sleep: spawns the sleep stop at once. Any thread; never blocks.
  void on_sleep_notice();

 private:
  // The process probes are asked only while detection is on or a meeting records.
  boost::asio::awaitable<EnvironmentSnapshot> take_snapshot(bool scan_companions, bool probe_processes);
  void follow_foreground(const EnvironmentSnapshot& snapshot);
  void end_expired_meter_test();
  boost::asio::awaitable<void> follow_route_change();
  // The automatic stops of a detected call's recording and the menu-bar clock.
  boost::asio::awaitable<void> recording_checks(const EnvironmentSnapshot& snapshot);
  // Whether the snapshot or the levels show the call's audio (or it was seen before); notes the first sight.
  bool call_audio_now(const EnvironmentSnapshot& snapshot, bool seen_before);
  // Withdraws the offer; syncs when there was one.
  void withdraw_offer();
  // While a meeting records: a failing spool or a lost capture sets its error status on every tick (the status
  // line keeps only the last message); once both are well again, "Recording resumed" replaces it.
  void report_recording_health();

  DesktopRuntime rt_;
  MeetingMonitorOptions options_;
  std::uint64_t ticks_ = 0;
  bool recording_fault_shown_ = false;  // the last tick showed a recording fault
};

// The sleep stop: when the will-sleep flag was set (it is taken) and a meeting records, logs it and stops the
// recording (not forced). True when it stopped one.
boost::asio::awaitable<bool> stop_recording_for_sleep(DesktopRuntime runtime, MeetingTimingPtr timing);

// From now on, and while `monitor` lives, the system's sleep notice runs the monitor's sleep stop at once as a task
// of its own (the recording holds the sleep back meanwhile); the tick's own look at the flag is the fall-back.
void stop_recordings_on_sleep_notice(const std::shared_ptr<MeetingMonitor>& monitor);

// Ticks every `options.period` for the life of the process, or until `stop` is requested; stops recordings on the
// sleep notice from its start.
boost::asio::awaitable<void> meeting_monitor_loop(DesktopRuntime runtime, MeetingMonitorOptions options = {},
                                                  std::stop_token stop = {});

}  // namespace orvit
