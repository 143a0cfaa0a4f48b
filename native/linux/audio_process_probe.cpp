// The audio-process probe: the sound server's streams, their processes, and the names call detection knows them by.

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "audio/pulse/connection.hpp"
#include "audio/pulse/stream_clients.hpp"
#include "common/json.hpp"
#include "native/linux/linux_probes.hpp"
#include "native/linux/probe_aliases.hpp"
#include "native/linux/proc_probe.hpp"

namespace orvit::native_linux {
namespace {

namespace pulse = audio::pulse;

// How many parents are asked for a known name (a helper process started by the application).
constexpr int kParentLevels = 3;

struct AudioClient {
  pid_t pid = 0;
  std::string bundle_id;
  std::string process_name;
  bool running_input = false;
  bool running_output = false;
};

std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The executable of a process of the current user; none for other users' processes.
std::optional<std::string> own_exe_name(pid_t pid) {
  const auto owner = procfs::owner_uid(pid);
  if (!owner || *owner != ::getuid()) return std::nullopt;
  return procfs::exe_name(pid);
}

std::optional<AppIdentity> parent_alias(pid_t pid) {
  for (int level = 0; level < kParentLevels; ++level) {
    const auto parent = procfs::parent_pid(pid);
    if (!parent || *parent <= 1) return std::nullopt;
    pid = *parent;
    const auto exe = own_exe_name(pid);
    if (!exe) return std::nullopt;
    if (auto alias = alias_for(*exe)) return alias;
  }
  return std::nullopt;
}

// The client's bundle id and process name, or none for a sound tool.
std::optional<std::pair<std::string, std::string>> identify(pid_t pid, const pulse::ClientStream& stream) {
  const std::optional<std::string> exe = own_exe_name(pid);
  const std::vector<std::optional<std::string>> names = {stream.process_binary, exe, stream.application_id};
  for (const auto& name : names) {
    if (name && is_sound_tool(*name)) return std::nullopt;
  }
  for (const auto& name : names) {
    if (!name) continue;
    if (auto alias = alias_for(*name))
      return std::pair{std::string(alias->bundle_id), std::string(alias->process_name)};
  }
  if (auto alias = parent_alias(pid)) return std::pair{std::string(alias->bundle_id), std::string(alias->process_name)};
  // Not application.name: Electron applications call themselves "Chromium" there.
  std::string process_name = stream.process_binary ? file_name(*stream.process_binary) : exe.value_or("");
  return std::pair{stream.application_id.value_or(""), std::move(process_name)};
}

std::string to_json_text(const std::vector<AudioClient>& clients) {
  ordered_json out = ordered_json::array();
  for (const AudioClient& c : clients) {
    ordered_json entry = ordered_json::object();
    entry["pid"] = c.pid;
    entry["bundleId"] = c.bundle_id;
    entry["processName"] = c.process_name;
    entry["runningInput"] = c.running_input;
    entry["runningOutput"] = c.running_output;
    out.push_back(std::move(entry));
  }
  return dump_compact(out);
}

}  // namespace

std::string audio_processes_json() {
  auto connection = pulse::shared_connection_for_probe();
  if (!connection) return "[]";
  // The server table answers without a round trip; only while it cannot (its first listing failed) the server is
  // asked.
  std::vector<pulse::ClientStream> streams;
  if (auto view = pulse::server_view(**connection, (*connection)->timeout())) {
    streams = std::move(view->streams);
  } else if (auto listed = pulse::list_client_streams(**connection)) {
    streams = std::move(*listed);
  } else {
    return "[]";
  }
  const pid_t own_pid = ::getpid();
  std::vector<AudioClient> clients;
  for (const pulse::ClientStream& stream : streams) {
    const bool output = stream.playback;
    const bool input = !stream.playback && !stream.from_monitor;
    if (stream.corked || !(input || output) || !stream.process_id) continue;
    const auto pid = procfs::parse_pid(*stream.process_id);
    if (!pid || *pid == own_pid) continue;
    auto known = std::find_if(clients.begin(), clients.end(), [&](const AudioClient& c) { return c.pid == *pid; });
    if (known == clients.end()) {
      auto identity = identify(*pid, stream);
      if (!identity) continue;
      clients.push_back({*pid, std::move(identity->first), std::move(identity->second), false, false});
      known = std::prev(clients.end());
    }
    known->running_input = known->running_input || input;
    known->running_output = known->running_output || output;
  }
  return to_json_text(clients);
}

}  // namespace orvit::native_linux
