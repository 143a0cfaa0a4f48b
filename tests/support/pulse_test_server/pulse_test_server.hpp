#pragma once
// Helpers for tests that run against the private PulseAudio daemon that scripts/pulse-test-daemon.sh starts (the
// CTest fixture "pulse_daemon" sets PULSE_SERVER for them). Without the daemon the test is skipped, except in CI
// (CI=true), where it fails: CI always installs and starts the daemon.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll/eventually.hpp"

namespace orvit::audio::testing {

// Empty when the daemon answers; otherwise why it does not.
std::string pulse_test_server_problem();

#define ORVIT_REQUIRE_PULSE_SERVER()                                                        \
  do {                                                                                      \
    const std::string orvit_problem = ::orvit::audio::testing::pulse_test_server_problem(); \
    if (!orvit_problem.empty()) {                                                           \
      if (::orvit::audio::testing::running_in_ci()) {                                       \
        FAIL() << "private PulseAudio daemon unavailable in CI: " << orvit_problem;         \
      } else {                                                                              \
        GTEST_SKIP() << "private PulseAudio daemon unavailable: " << orvit_problem;         \
      }                                                                                     \
    }                                                                                       \
  } while (false)

bool running_in_ci();

// Runs a program with an argument vector (no shell), waits, returns its exit status (-1 when it cannot start).
int run_program(const std::vector<std::string>& argv);

// Runs a program and returns its standard output; none when it cannot start or exits with a non-zero status.
std::optional<std::string> program_output(const std::vector<std::string>& argv);

// The text without its trailing line break and blanks.
std::string trim_line(std::string text);

// Polls `done` every 20 ms for up to 15 s (a generous bound for the daemon, not a speed check); true once it holds.
template <class Pred>
bool eventually(Pred done) {
  return testing_support::eventually(done, std::chrono::seconds(15), std::chrono::milliseconds(20));
}

// A program running in the background; ended (SIGTERM, then waited for) when this goes out of scope.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& argv);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  bool started() const { return pid_ > 0; }
  // Waits for the program to end by itself; returns its exit status.
  int wait();

 private:
  pid_t pid_ = -1;
};

}  // namespace orvit::audio::testing
