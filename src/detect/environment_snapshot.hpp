#pragma once
// One picture of the machine for call detection: which processes use audio input or output, the on-screen windows
// with their titles, the frontmost application, whether a microphone or a camera is in use, and which meeting
// companion processes run. Plain values; built by poll_environment_snapshot (detect/environment_poll.hpp) and read
// by the call detector.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvit {

// A process with running audio input or output, as the audio probe reports it.
struct AudioClientProcess {
  std::int32_t pid = 0;
  std::string bundle_id;     // "bundleId": the application's identifier, possibly empty
  std::string process_name;  // "processName": its display name, possibly empty
  bool running_input = false;
  bool running_output = false;

  bool operator==(const AudioClientProcess&) const = default;
};

// One listed window: (owner name, title).
using WindowEntry = std::pair<std::string, std::string>;

// What the window query finds.
struct WindowEnvironment {
  std::optional<std::string> frontmost_application;  // owner of the front-most qualifying window
  std::optional<std::string> window_title;           // the title the meeting-title rules look at
  std::vector<WindowEntry> windows;                  // titled windows, front to back, at most 24

  bool operator==(const WindowEnvironment&) const = default;
};

struct EnvironmentSnapshot {
  std::vector<std::string> companion_processes;  // names as reported; the monitor loop may add more
  std::vector<AudioClientProcess> audio_clients;
  std::vector<WindowEntry> windows;
  std::optional<std::string> frontmost_application;
  std::optional<std::string> window_title;
  bool microphone_in_use = false;
  bool camera_in_use = false;

  bool operator==(const EnvironmentSnapshot&) const = default;
};

}  // namespace orvit
