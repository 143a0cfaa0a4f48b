#pragma once
// One desktop instance per user. A launch either hands its deep link to the instance recorded in
// "instance.json" and ends, or ends the stale processes of the program and goes on to become the instance.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/instance_record.hpp"
#include "common/process_list.hpp"

namespace orvit {

// The process names of the program, compared with a process's decoded, ASCII-lower-cased name.
inline constexpr const char* kProgramProcessNames[] = {"orvit-desktop", "orvitdesktop", "orvitdesktop.exe"};

// The hand-off request's limit for the whole exchange.
inline constexpr std::chrono::milliseconds kHandoffTimeLimit{1500};
// The pause after ending stale instances, so their port and files are released.
inline constexpr std::chrono::milliseconds kStaleInstancePause{250};

// What the single-instance step needs from the system; tests give fakes.
struct InstanceEnvironment {
  pid_t own_pid = 0;
  uid_t own_uid = 0;
  // One snapshot of the process list, used for both the hand-off test and the clean-up.
  std::vector<proc::ProcessEntry> processes;
  // POSTs {"deepLink": ...} to "/local-api/focus-instance" on 127.0.0.1:port with the token header; true for a
  // 2xx answer within the limit. Blocks the caller.
  std::function<bool(std::uint16_t port, const std::string& ui_token, const std::optional<std::string>& deep_link)>
      send_focus_request;
  // Asks 127.0.0.1:port for the proof that it is the instance holding `instance_token` (a fresh challenge); true
  // for a right answer within the limit. Sends no token. Blocks the caller.
  std::function<bool(std::uint16_t port, const std::string& instance_token)> prove_instance;
  std::function<bool(pid_t)> kill;
  std::function<void(std::chrono::milliseconds)> sleep;
};

enum class InstanceOutcome { kHandedOff, kBecomeInstance };

// Reads `instance_file`, hands off when its record names a live process of the program of this version with a
// port (running as the current user, and not this process), the listener on that port proves it holds the
// record's instance token, and the request succeeds. Otherwise sends SIGKILL to
// every other process of the current user whose name is one of the program's names, and pauses 250 ms when it
// signalled any. Runs on the main thread and blocks.
InstanceOutcome handoff_or_replace_existing_instances(const std::filesystem::path& instance_file,
                                                      const std::optional<std::string>& deep_link,
                                                      const InstanceEnvironment& env);

}  // namespace orvit
