#include "app/single_instance.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "common/text.hpp"
#include "common/version.hpp"

namespace orvit {

namespace {

std::string decoded_lower_name(const proc::ProcessEntry& p) { return text::ascii_lower(text::to_valid_utf8(p.name)); }

bool is_program_name(const std::string& lower_name) {
  return std::any_of(std::begin(kProgramProcessNames), std::end(kProgramProcessNames),
                     [&](const char* n) { return lower_name == n; });
}

// The hand-off checks, in order; the last two ask the proof and send the request.
bool try_handoff(const std::filesystem::path& instance_file, const std::optional<std::string>& deep_link,
                 const InstanceEnvironment& env) {
  const auto record = read_instance_record(instance_file);
  if (!record) return false;
  if (static_cast<pid_t>(record->pid) == env.own_pid) return false;
  const auto it = std::find_if(env.processes.begin(), env.processes.end(),
                               [&](const proc::ProcessEntry& p) { return p.pid == static_cast<pid_t>(record->pid); });
  if (it == env.processes.end()) return false;
  // The deep link may carry a sign-in token: never hand it to another user's process that reuses the pid.
  if (it->uid != env.own_uid) return false;
  if (!text::contains(decoded_lower_name(*it), "orvit")) return false;
  if (record->version != kProgramVersion) return false;
  if (record->port == 0) return false;
  // A name proves nothing about who serves the port (another program may have taken it after the instance ended):
  // the UI token and the deep link go only to a listener that proves it holds the recorded instance token. A record
  // of a build before the proof has none, and is taken for a dead instance's.
  if (record->instance_token.empty() || !env.prove_instance(record->port, record->instance_token)) return false;
  return env.send_focus_request(record->port, record->ui_token, deep_link);
}

}  // namespace

InstanceOutcome handoff_or_replace_existing_instances(const std::filesystem::path& instance_file,
                                                      const std::optional<std::string>& deep_link,
                                                      const InstanceEnvironment& env) {
  if (try_handoff(instance_file, deep_link, env)) {
    spdlog::info("Focused existing Orvit Desktop instance");
    return InstanceOutcome::kHandedOff;
  }
  bool signalled = false;
  for (const auto& p : env.processes) {
    // Only the current user's processes: "one instance per user" must not end other users' programs.
    if (p.pid == env.own_pid || p.uid != env.own_uid || !is_program_name(decoded_lower_name(p))) continue;
    if (env.kill(p.pid)) signalled = true;
  }
  if (signalled) env.sleep(kStaleInstancePause);
  return InstanceOutcome::kBecomeInstance;
}

}  // namespace orvit
