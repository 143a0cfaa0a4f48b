#pragma once
// DesktopRuntime: the one shared handle of the running program. Built once at start-up and copied into every
// local-API handler, background task and the launcher; copies share everything but the two plain values
// (data directory, UI token), so it lives in effect for the whole process. Every shared part carries its own
// lock: the configuration, port, hotkey machine and state sit behind short Guarded mutexes (never held across
// a wait, at most one at a time except state then call detector); the live cloud lock is the one lock held
// across waits.

#include <atomic>
#include <cstdint>
#include <filesystem>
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
#include "detect/hotkey_fsm.hpp"
#include "runtime/config.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

class AsyncRuntime;
class AsyncMutex;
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
  // "orgId"/"activeOrgId"), then shows the main window. Malformed links and links without a token change nothing.
  void handle_deep_link_url(std::string_view url) const;

  // Stores the session in the settings (the API key, when any, stays the credential in use) and saves them, hides
  // a "needs_auth" pill and sets the status line "Connected to Orvit". A failed save is ignored.
  void apply_authenticated_session(const AuthenticatedSession& session) const;

  // `ORVIT_DESKTOP_DOWNLOADS_DIR` when set and not empty, else "Downloads" in a non-empty `HOME`, else "Exports"
  // in the data directory. Creates nothing.
  std::filesystem::path resolve_downloads_dir() const;

  // Whole seconds the meeting has run minus the paused seconds, saturating at 0; 0 without a meeting. Call with
  // the state mutex held (it takes the record).
  static std::uint64_t current_meeting_elapsed_secs(const RuntimeMutableState& state);
  static std::uint64_t current_meeting_elapsed_secs(const RuntimeMutableState& state, Instant now);

  std::filesystem::path data_dir;
  std::string ui_token;       // 64 lowercase hexadecimal characters; a secret of this run
  CrashSafeAudioSpool spool;  // copies share one spool
  std::shared_ptr<Guarded<std::uint16_t>> local_ui_port;
  std::shared_ptr<Guarded<DesktopConfig>> config;
  std::shared_ptr<AudioCaptureEngine> audio;
  std::shared_ptr<Guarded<HotkeyFsm>> hotkey_fsm;
  std::shared_ptr<cloud::OrvitDesktopApiClient> api;
  std::shared_ptr<Guarded<RuntimeMutableState>> state;
  std::shared_ptr<AsyncMutex> live_cloud_lock;
  std::shared_ptr<std::atomic<bool>> capture_streams_warm;
  std::shared_ptr<UiEventBus> events;
  std::shared_ptr<AsyncRuntime> runtime;

 private:
  explicit DesktopRuntime(CrashSafeAudioSpool opened_spool) : spool(std::move(opened_spool)) {}
};

// Two fresh UUIDs v4 in their 32-digit form, concatenated.
std::string mint_ui_token();

}  // namespace orvit
