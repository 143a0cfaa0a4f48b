#pragma once
// An EnvironmentProbe with scripted answers for tests of the snapshot and of everything above it. Tests set the
// public answers (under no lock: set them before the code under test runs, or through `script`, which other
// threads may call while a poll runs) and read how often each probe was asked.

#include <mutex>
#include <optional>
#include <string>

#include "detect/environment_probe.hpp"

namespace orvit::testing_support {

struct ProbeAnswers {
  std::optional<std::string> audio_processes_json = "[]";
  std::optional<std::string> companion_processes_json = "[]";
  std::optional<std::string> window_list_json = "[]";
  bool camera_running = false;
  std::string system_audio_permission = "ready";
  bool default_mic_running = false;
};

// How often each probe was asked since the last reset.
struct ProbeCounts {
  int audio = 0;
  int companions = 0;
  int windows = 0;
  int camera = 0;
  int permission = 0;
  int default_mic = 0;
};

class FakeEnvironmentProbe final : public EnvironmentProbe {
 public:
  FakeEnvironmentProbe() = default;
  explicit FakeEnvironmentProbe(ProbeAnswers answers) : answers_(std::move(answers)) {}

  // Replaces the answers; thread-safe.
  void script(ProbeAnswers answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  ProbeCounts counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  void reset_counts() {
    std::lock_guard lock(mutex_);
    counts_ = {};
  }

  std::optional<std::string> audio_processes_json() override {
    return answer(&ProbeCounts::audio, &ProbeAnswers::audio_processes_json);
  }
  std::optional<std::string> companion_processes_json() override {
    return answer(&ProbeCounts::companions, &ProbeAnswers::companion_processes_json);
  }
  std::optional<std::string> window_list_json() override {
    return answer(&ProbeCounts::windows, &ProbeAnswers::window_list_json);
  }
  bool camera_running_somewhere() override { return answer(&ProbeCounts::camera, &ProbeAnswers::camera_running); }
  std::string system_audio_permission() override {
    return answer(&ProbeCounts::permission, &ProbeAnswers::system_audio_permission);
  }
  bool default_mic_running_somewhere() override {
    return answer(&ProbeCounts::default_mic, &ProbeAnswers::default_mic_running);
  }

 private:
  template <class T>
  T answer(int ProbeCounts::*count, T ProbeAnswers::*value) {
    std::lock_guard lock(mutex_);
    ++(counts_.*count);
    return answers_.*value;
  }

  mutable std::mutex mutex_;
  ProbeAnswers answers_;
  ProbeCounts counts_;
};

}  // namespace orvit::testing_support
