#include "runtime/desktop_runtime.hpp"

#include <cstdlib>
#include <limits>

#include "common/async_mutex.hpp"
#include "common/async_runtime.hpp"
#include "common/error_text.hpp"
#include "common/uuid.hpp"
#include "common/wake_signal.hpp"
#include "runtime/data_dir.hpp"
#include "runtime/dictation_history.hpp"

namespace orvit {

std::string mint_ui_token() { return uuid::v4_simple() + uuid::v4_simple(); }

Result<DesktopRuntime> DesktopRuntime::create(std::filesystem::path data_dir, std::shared_ptr<AsyncRuntime> runtime,
                                              std::shared_ptr<audio::AudioDeviceBackend> audio_backend) {
  if (auto st = prepare_data_dir(data_dir); !st) return fail(st.error());
  DesktopConfig config = DesktopConfig::load_from_dir(data_dir);
  auto spool = CrashSafeAudioSpool::create(data_dir);
  if (!spool) return fail(spool.error());
  RuntimeMutableState state;
  state.pending_spool = spool->recover_and_list_pending();
  state.dictation_history = load_dictation_history(data_dir);

  DesktopRuntime rt(std::move(*spool));
  rt.data_dir = std::move(data_dir);
  rt.events = UiEventBus::create(kUiEventBusCapacity);
  rt.ui_token = mint_ui_token();
  rt.instance_token = mint_ui_token();
  rt.local_ui_port = std::make_shared<Guarded<std::uint16_t>>(LockRank::kLocalUiPort, std::uint16_t{0});
  rt.audio = std::make_shared<AudioCaptureEngine>(std::move(audio_backend));
  rt.call_detector = std::make_shared<Guarded<CallDetector>>(LockRank::kCallDetector);
  rt.hotkey_fsm = std::make_shared<Guarded<HotkeyFsm>>(LockRank::kHotkeyFsm, HotkeyFsm{{}, config.dictation_tap_mode});
  rt.config = std::make_shared<Guarded<DesktopConfig>>(LockRank::kConfig, std::move(config));
  try {
    rt.api = std::make_shared<cloud::OrvitDesktopApiClient>();
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("Failed starting the cloud client"));
  }
  rt.state = std::make_shared<Guarded<RuntimeMutableState>>(LockRank::kState, std::move(state));
  rt.live_cloud_lock = std::make_shared<AsyncMutex>(runtime->executor());
  rt.meeting_lifecycle_lock = std::make_shared<AsyncMutex>(runtime->executor());
  rt.quitting = std::make_shared<std::atomic<bool>>(false);
  rt.capture_streams_warm = std::make_shared<std::atomic<bool>>(false);
  rt.activity_wake = std::make_shared<WakeSignal>();
  rt.runtime = std::move(runtime);
  // The start-up thread may block on the display and the sound server; the runtime's workers never do.
  rt.device_status =
      std::make_shared<DeviceStatusCache>(read_device_status(*rt.audio), DeviceStatusCache::Clock::now());
  rt.overlay_sync = std::make_shared<Guarded<std::uint64_t>>(LockRank::kOverlaySync, std::uint64_t{0});
  return rt;
}

Status DesktopRuntime::save_settings_locked(const DesktopConfig& settings) const {
  auto saved = settings.save_to_dir(data_dir);
  if (!saved) spdlog::warn("settings not saved: {}", saved.error().full_chain());
  return saved;
}

std::string settings_not_saved_text(const Error& error) {
  return sanitize_error_string("Settings not saved: " + error.message());
}

void DesktopRuntime::report_settings_not_saved(const Error& error) const {
  set_clean_status(settings_not_saved_text(error), true);
}

void DesktopRuntime::apply_authenticated_session(const AuthenticatedSession& session) const {
  Status saved = config->with([&](DesktopConfig& c) {
    c.session_token = session.session_token;
    if (session.email) c.user_email = session.email;
    if (session.name) c.user_name = session.name;
    if (session.org_id) c.active_org_id = session.org_id;
    // A failed save leaves the session in effect for this run only.
    return save_settings_locked(c);
  });
  state->with([](RuntimeMutableState& s) {
    if (s.pill.kind == "needs_auth") s.pill.visible = false;
    s.status_banner = StatusBannerMsg{"Connected to Orvit", false};
  });
  if (!saved) report_settings_not_saved(saved.error());
  sync_overlay_windows_and_broadcast();
}

std::filesystem::path DesktopRuntime::resolve_downloads_dir() const {
  if (const char* dir = std::getenv("ORVIT_DESKTOP_DOWNLOADS_DIR"); dir && *dir) return dir;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / "Downloads";
  return data_dir / "Exports";
}

std::uint64_t DesktopRuntime::current_meeting_elapsed_secs(const RuntimeMutableState& state) {
  return current_meeting_elapsed_secs(state, std::chrono::steady_clock::now());
}

std::uint64_t DesktopRuntime::current_meeting_elapsed_secs(const RuntimeMutableState& state, Instant now) {
  if (!state.started_at) return 0;
  auto whole_secs_since = [&](Instant t) -> std::uint64_t {
    if (now <= t) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - t).count());
  };
  const std::uint64_t elapsed = whole_secs_since(*state.started_at);
  const std::uint64_t paused_now = state.paused_since ? whole_secs_since(*state.paused_since) : 0;
  const std::uint64_t paused = state.paused_total_secs > std::numeric_limits<std::uint64_t>::max() - paused_now
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : state.paused_total_secs + paused_now;
  return elapsed > paused ? elapsed - paused : 0;
}

}  // namespace orvit
