#include "detect/environment_poll.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/json.hpp"
#include "common/text.hpp"
#include "detect/call_detector.hpp"

namespace orvit::platform {

namespace macos_imp {
namespace {

constexpr std::size_t kMaxNameBytes = 511;
constexpr std::size_t kMaxListedWindows = 24;

// The probe's text as a JSON array; none when missing or not an array.
std::optional<json> json_array(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(text::to_valid_utf8(*text));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::int32_t> as_pid(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(n);
  }
  return std::nullopt;
}

// The five values in their order, from an object (by key) or an array (by position).
std::optional<AudioClientProcess> audio_client(const json& entry) {
  static constexpr std::array<const char*, 5> kKeys = {"pid", "bundleId", "processName", "runningInput",
                                                       "runningOutput"};
  std::array<const json*, 5> values{};
  if (entry.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      const auto found = entry.find(kKeys[i]);
      if (found == entry.end()) return std::nullopt;
      values[i] = &*found;
    }
  } else if (entry.is_array() && entry.size() == kKeys.size()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &entry[i];
  } else {
    return std::nullopt;
  }
  const auto pid = as_pid(*values[0]);
  if (!pid || !values[1]->is_string() || !values[2]->is_string() || !values[3]->is_boolean() ||
      !values[4]->is_boolean()) {
    return std::nullopt;
  }
  return AudioClientProcess{*pid, values[1]->get<std::string>(), values[2]->get<std::string>(), values[3]->get<bool>(),
                            values[4]->get<bool>()};
}

std::optional<std::string> text_field(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return cfstring_trimmed(found->get_ref<const std::string&>());
}

// This program's own windows and the system's shell parts never count.
bool is_skipped_owner(std::string_view owner) {
  const std::string lower = text::ascii_lower(owner);
  return text::contains(lower, "orvit") || lower == "window server" || lower == "dock" || lower == "control center";
}

}  // namespace

std::optional<std::string> cfstring_trimmed(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string valid = text::to_valid_utf8(*text);
  if (valid.size() > kMaxNameBytes) return std::nullopt;
  const std::string_view trimmed = text::trim(valid);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<AudioClientProcess> query_audio_processes(EnvironmentProbe& probe) {
  const auto array = json_array(probe.audio_processes_json());
  if (!array) return {};
  std::vector<AudioClientProcess> clients;
  for (const json& entry : *array) {
    auto client = audio_client(entry);
    if (!client) return {};
    clients.push_back(std::move(*client));
  }
  return clients;
}

std::vector<std::string> query_companion_processes(EnvironmentProbe& probe) {
  const auto array = json_array(probe.companion_processes_json());
  if (!array) return {};
  std::vector<std::string> names;
  for (const json& entry : *array) {
    if (!entry.is_string()) return {};
    names.push_back(entry.get<std::string>());
  }
  return names;
}

WindowEnvironment query_window_environment(EnvironmentProbe& probe) {
  WindowEnvironment env;
  const auto array = json_array(probe.window_list_json());
  if (!array) return env;
  bool first = true;
  std::optional<std::string> first_title;
  std::optional<std::string> meeting_title;
  for (const json& entry : *array) {
    if (!entry.is_object()) continue;
    const auto owner = text_field(entry, "owner");
    if (!owner || is_skipped_owner(*owner)) continue;
    auto title = text_field(entry, "title");
    if (first) {
      env.frontmost_application = owner;
      first_title = title;
      first = false;
    }
    if (!title) continue;
    if (!meeting_title && looks_like_meeting_window_title(*title)) meeting_title = title;
    if (env.windows.size() < kMaxListedWindows) env.windows.emplace_back(*owner, std::move(*title));
  }
  if (first_title && looks_like_meeting_window_title(*first_title)) {
    env.window_title = first_title;
  } else if (meeting_title) {
    env.window_title = meeting_title;
  } else {
    env.window_title = first_title;
  }
  return env;
}

}  // namespace macos_imp

EnvironmentSnapshot poll_environment_snapshot(EnvironmentProbe& probe, const std::atomic<bool>& capture_streams_warm) {
  EnvironmentSnapshot snapshot;
  snapshot.audio_clients = macos_imp::query_audio_processes(probe);
  snapshot.microphone_in_use =
      std::any_of(snapshot.audio_clients.begin(), snapshot.audio_clients.end(), [](const AudioClientProcess& c) {
        return c.running_input && !call_detector::is_excluded_system_audio_daemon(c.bundle_id, c.process_name);
      });
  // Without any per-process answer the default microphone's activity is the only sign, unless the program holds
  // it open itself. (On Linux system audio reads "ready" whenever the default output has a monitor, so this is
  // normally not taken.)
  if (!snapshot.microphone_in_use && snapshot.audio_clients.empty() && probe.system_audio_permission() != "ready" &&
      !capture_streams_warm.load()) {
    snapshot.microphone_in_use = probe.default_mic_running_somewhere();
  }
  WindowEnvironment windows = macos_imp::query_window_environment(probe);
  snapshot.windows = std::move(windows.windows);
  snapshot.frontmost_application = std::move(windows.frontmost_application);
  snapshot.window_title = std::move(windows.window_title);
  snapshot.camera_in_use = probe.camera_running_somewhere();
  snapshot.companion_processes = macos_imp::query_companion_processes(probe);
  return snapshot;
}

}  // namespace orvit::platform
