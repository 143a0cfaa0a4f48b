#pragma once
// DesktopRuntime: the one shared handle of the running program. Built once at start-up and copied into every
// local-API handler, background task and the launcher; copies share everything but the two plain values
// (data directory, UI token), so it lives in effect for the whole process. Every shared part carries its own
// lock: the configuration, port, call detector, hotkey machine and state sit behind short Guarded mutexes (never
// held across a wait, at most one at a time except state then call detector); the live cloud lock and the meeting
// lifecycle lock are the locks held across waits (never one inside the other).

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_device.hpp"
#include "audio/capture_engine.hpp"
#include "audio/spool.hpp"
#include "cloud/api_client.hpp"
#include "common/error.hpp"
#include "common/event_bus.hpp"
#include "common/guarded.hpp"
#include "common/time.hpp"
#include "detect/call_confirmation.hpp"
#include "detect/hotkey_fsm.hpp"
#include "runtime/config.hpp"
#include "runtime/device_status.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

class AsyncRuntime;
class AsyncMutex;
class WakeSignal;
namespace localui {
struct ServerOptions;
}

// A signed-in session as the sign-in endpoints and deep links hand it over.
struct AuthenticatedSession {
  std::string session_token;  // a secret
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> org_id;
};

using timefmt::now_epoch_ms;

class DesktopRuntime {
 public:
  // "DesktopRuntime::new": creates the data directory, loads settings and dictation history, opens the spool and
  // recovers its pending sessions, creates the event bus (no receiver yet) and the UI token. Fails only when the
  // data directory or the spool directory cannot be created. Blocking file I/O: start-up thread only.
  // `audio_backend` is the sound server's device interface (PulseAudio in the program, a fake in tests); the
  // capture engine built on it starts the audio worker thread.
  static Result<DesktopRuntime> create(std::filesystem::path data_dir, std::shared_ptr<AsyncRuntime> runtime,
                                       std::shared_ptr<audio::AudioDeviceBackend> audio_backend);

  // Binds the local UI server on 127.0.0.1 with a system-chosen port, stores the port and starts serving on the
  // runtime. Returns the port. Defined with the server (src/localui/local_ui_router.cpp).
  Result<std::uint16_t> bind_local_ui_server() const;
  Result<std::uint16_t> bind_local_ui_server(const localui::ServerOptions& options) const;

  // Signs in with the token and organization of an "orvit://" link's query ("token"/"sessionToken",
  // "orgId"/"activeOrgId"), then shows the main window; returns whether it signed in. Malformed links and links
  // without a token change nothing. The meeting layer's handle_deep_link_url also starts the workspace bootstrap.
  bool handle_deep_link_url(std::string_view url) const;

  // Saves `settings` (the value inside the configuration mutex: call it from within `config->with`, so concurrent
  // writers save in turn) into the data directory. A failed save is logged as a warning and returned: the change
  // stays in effect for this run and goes out with the next save that works. The caller tells the user, with no
  // lock held (report_settings_not_saved, or the answer of its request). Blocking file I/O.
  [[nodiscard]] Status save_settings_locked(const DesktopConfig& settings) const;

  // Sets the error status "Settings not saved: {error}" (cleaned) for a failed save. Does not sync; call it with no
  // lock held.
  void report_settings_not_saved(const Error& error) const;

  // Stores the session in the settings (the API key, when any, stays the credential in use) and saves them, hides
  // a "needs_auth" pill, sets the status line "Connected to Orvit" (or, when the save failed, the error status of
  // report_settings_not_saved: the sign-in holds for this run only) and syncs the overlays.
  // The sign-in's last step, the workspace bootstrap, belongs to the meeting layer: sign in through its
  // apply_authenticated_session, which runs this and then starts the bootstrap.
  void apply_authenticated_session(const AuthenticatedSession& session) const;

  // Starts the background tasks of the run (the level meter, and the device notices that keep the snapshot's
  // device list current). Called once, at start-up. Defined with the start-up (src/app), which knows every loop.
  void spawn_background_monitors() const;

  // The state snapshot: one JSON object of 22 keys, sorted at every level, that every page renders. Takes the
  // configuration, then the state mutex, one after the other; never blocks on a device (see DeviceStatusCache) and
  // never fails, whatever bytes the cloud or an application name brought (they are replaced when serialized).
  json build_state_json() const;

  // What the banner panel shows for `state` (call with the state mutex held; it takes the record). `show_floating`
  // is the setting "showFloatingRecordingBar".
  static BannerViewState build_banner_view(const RuntimeMutableState& state, bool show_floating);

  // Puts the banner and pill panels and the menu-bar title in line with the state, then broadcasts the snapshot as
  // "state". Call it after every change the pages should see, with no lock held; returns without waiting (the
  // shell applies the commands later). Syncs run one at a time from snapshot to send, so the last one sent
  // always carries the newest state.
  void sync_overlay_windows_and_broadcast() const;

  // Sets the status line: an error becomes sanitize_error_string of it, other text has each em dash replaced by
  // "-". Does not sync; the caller syncs afterwards.
  void set_clean_status(std::string_view message, bool is_error) const;

  // Bumps the pill generation and hides the pill after `delay` unless the pill changed again or is capturing.
  void schedule_pill_autohide(std::chrono::milliseconds delay) const;

  // `HotkeyAction::CancelCapture`: discards the dictation capture and its pre-roll, keeps the streams warm only
  // while a meeting records, hides the pill (not capturing, not latched), resumes the media paused for the
  // dictation (the key is sent from the blocking pool) and syncs. Returns after the state change.
  void cancel_dictation_capture() const;

  // Carries out one hotkey action (defined with the dictation flow, src/dictation): 1 starts dictation capture from
  // the pre-roll with the listening pill, 2 latches hands-free, 3 commits (stop, encode, and a task of its own
  // transcribes, pastes or copies, and records the text), 4 cancels (cancel_dictation_capture), 0 does nothing.
  // `sandbox_only` (the main page's test area, action 1 only): the text is shown on the page, never pasted or
  // copied. Runs on the caller's task and completes after the state change; capture, permission read and media key
  // run on the blocking pool. Call it with no lock held.
  boost::asio::awaitable<void> handle_hotkey_action(HotkeyAction action, bool sandbox_only) const;

  // Refreshes the cached permission summary and device list on the blocking pool (see DeviceStatusCache); syncs
  // when they changed. Returns at once.
  void request_device_status_refresh() const;
  // Refreshes them whenever the sound server reports a microphone added, removed or changed. The handler keeps a
  // copy of the runtime for good: for the program's runtime, which lives as long as the process.
  void watch_input_device_changes() const;

  // `ORVIT_DESKTOP_DOWNLOADS_DIR` when set and not empty, else "Downloads" in a non-empty `HOME`, else "Exports"
  // in the data directory. Creates nothing.
  std::filesystem::path resolve_downloads_dir() const;

  // Whole seconds the meeting has run minus the paused seconds, saturating at 0; 0 without a meeting. Call with
  // the state mutex held (it takes the record).
  static std::uint64_t current_meeting_elapsed_secs(const RuntimeMutableState& state);
  static std::uint64_t current_meeting_elapsed_secs(const RuntimeMutableState& state, Instant now);

  std::filesystem::path data_dir;
  std::string ui_token;  // 64 lowercase hexadecimal characters; a secret of this run
  // Minted like the UI token and never sent: the key of the proof that a port is this instance's (instance_proof).
  std::string instance_token;
  CrashSafeAudioSpool spool;  // copies share one spool
  std::shared_ptr<Guarded<std::uint16_t>> local_ui_port;
  std::shared_ptr<Guarded<DesktopConfig>> config;
  std::shared_ptr<AudioCaptureEngine> audio;
  std::shared_ptr<Guarded<CallDetector>> call_detector;  // taken after the state mutex when both are held
  std::shared_ptr<Guarded<HotkeyFsm>> hotkey_fsm;
  std::shared_ptr<cloud::OrvitDesktopApiClient> api;
  std::shared_ptr<Guarded<RuntimeMutableState>> state;
  std::shared_ptr<AsyncMutex> live_cloud_lock;
  // Held by a meeting start, stop, cancel and the quit's stop for their whole run (engine calls included), so they
  // happen one at a time in arrival order: a stop that comes during a start stops what that start began.
  std::shared_ptr<AsyncMutex> meeting_lifecycle_lock;
  // Set by the quit under the lifecycle lock once its stop is done: from then on to the process's end no meeting
  // starts (an automatic start or a page's request would record what nobody stops).
  std::shared_ptr<std::atomic<bool>> quitting;
  std::shared_ptr<std::atomic<bool>> capture_streams_warm;
  // Notified after a dictation capture start (also one that failed), a meeting start and a meter test start, once
  // their state is set: wakes the loops that sleep while nothing captures or records (level meter, backup, chunks).
  std::shared_ptr<WakeSignal> activity_wake;
  std::shared_ptr<UiEventBus> events;
  std::shared_ptr<AsyncRuntime> runtime;
  std::shared_ptr<DeviceStatusCache> device_status;
  // Held by a sync from its snapshot to its send; counts the syncs sent.
  std::shared_ptr<Guarded<std::uint64_t>> overlay_sync;
  // The wall clock of the dictation flow and the launcher (history time stamps, the hotkey machine's times, the
  // menu's meeting title). Tests set their own right after creation, before the runtime is copied.
  std::function<std::chrono::system_clock::time_point()> wall_clock = std::chrono::system_clock::now;

 private:
  explicit DesktopRuntime(CrashSafeAudioSpool opened_spool) : spool(std::move(opened_spool)) {}
};

// Two fresh UUIDs v4 in their 32-digit form, concatenated.
std::string mint_ui_token();

// "Settings not saved: {error}", the outermost message of `error`, cleaned for display.
std::string settings_not_saved_text(const Error& error);

}  // namespace orvit
