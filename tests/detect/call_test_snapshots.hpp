#pragma once
// Small builders of environment snapshots for the call-detection tests.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "detect/call_detector.hpp"
#include "detect/environment_snapshot.hpp"

namespace orvit {

// GoogleTest prints a call (and an optional call) as its JSON.
inline void PrintTo(const DetectedCall& call, std::ostream* out) { *out << to_json(call).dump(); }

}  // namespace orvit

namespace orvit::detect_test {

inline AudioClientProcess input(std::string bundle, std::string name, bool output = false) {
  return {4242, std::move(bundle), std::move(name), true, output};
}
inline AudioClientProcess output_only(std::string bundle, std::string name) {
  return {4343, std::move(bundle), std::move(name), false, true};
}

// A snapshot built field by field: Snap().client(...).title("...").mic().
struct Snap {
  EnvironmentSnapshot value;

  Snap& client(AudioClientProcess c) {
    value.audio_clients.push_back(std::move(c));
    return *this;
  }
  Snap& title(std::string t) {
    value.window_title = std::move(t);
    return *this;
  }
  Snap& window(std::string owner, std::string t) {
    value.windows.emplace_back(std::move(owner), std::move(t));
    return *this;
  }
  Snap& front(std::string app) {
    value.frontmost_application = std::move(app);
    return *this;
  }
  Snap& companion(std::string name) {
    value.companion_processes.push_back(std::move(name));
    return *this;
  }
  Snap& mic() {
    value.microphone_in_use = true;
    return *this;
  }
  Snap& camera() {
    value.camera_in_use = true;
    return *this;
  }
  operator const EnvironmentSnapshot&() const { return value; }  // NOLINT: builder converts implicitly
};

}  // namespace orvit::detect_test
