#pragma once
// The probes an environment snapshot is built from, behind one interface: the native layer's four probes, the
// system-audio permission and whether the default microphone runs. NativeEnvironmentProbe asks the real ones;
// tests script the answers (tests/support/fake_probe).
//
// Threads: every method may block (the native probes may connect to the sound server, ask the display server and
// read /proc), so they run on the blocking pool, except while answers_at_once says they answer from memory. An
// implementation keeps no state between calls that another thread could see half-written.

#include <optional>
#include <string>

namespace orvit {

class EnvironmentProbe {
 public:
  virtual ~EnvironmentProbe() = default;

  // JSON texts as the native layer returns them; none stands for a NULL answer.
  // [{"pid", "bundleId", "processName", "runningInput", "runningOutput"}] (or five-value arrays).
  virtual std::optional<std::string> audio_processes_json() = 0;
  // ["name", ...]
  virtual std::optional<std::string> companion_processes_json() = 0;
  // [{"owner", "title" (text or null), "pid"}], front to back.
  virtual std::optional<std::string> window_list_json() = 0;
  virtual bool camera_running_somewhere() = 0;
  // The permission summary's system-audio value: "ready" or "needs_permission".
  virtual std::string system_audio_permission() = 0;
  virtual bool default_mic_running_somewhere() = 0;

  // Whether every probe a snapshot asks (the camera's only `with_process_probes`) answers now from what is known,
  // without a wait: then the snapshot may be taken on a runtime worker. Never blocks; any thread. A probe that
  // cannot tell says false.
  virtual bool answers_at_once(bool /*with_process_probes*/) { return false; }
};

// The real probes: the native C interface (through native/core) and the sound server.
class NativeEnvironmentProbe final : public EnvironmentProbe {
 public:
  std::optional<std::string> audio_processes_json() override;
  std::optional<std::string> companion_processes_json() override;
  std::optional<std::string> window_list_json() override;
  bool camera_running_somewhere() override;
  std::string system_audio_permission() override;
  bool default_mic_running_somewhere() override;
  // The sound server's table is listed (or a failed connect is inside its back-off), there is no X display to ask
  // (the window list of an X session is a round trip to its server), and the camera watch owes no look.
  bool answers_at_once(bool with_process_probes) override;
};

}  // namespace orvit
