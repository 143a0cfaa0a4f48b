#pragma once
// Child processes for the native tests: the service host and a private Xvfb.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/poll/eventually.hpp"

namespace orvit::native_test {

// A child started with an argument vector and exactly the given environment; its standard input and output are
// pipes to the test, its standard error goes to the test's. Killed and reaped when dropped while still running.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output without its line feed; nullopt at end of output or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Everything left on standard output until the child closes it (or `limit` passes).
  std::string read_rest(std::chrono::milliseconds limit);
  // Writes `line` and a line feed to the child's standard input; false when the child no longer reads it.
  bool write_line(const std::string& line);
  void send_signal(int signal);
  // The exit status, or 128 + the signal that ended the child.
  int wait();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  std::string buffered_;
};

// The environment of this process with `overrides` ("NAME=value" replaces NAME) and without `removed`.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed = {});

// A private X server. The display number is chosen by the server itself (-displayfd), so parallel tests never
// collide. `screen` is "WIDTHxHEIGHTxDEPTH"; `extra` are further server arguments.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "640x480x24", const std::vector<std::string>& extra = {});
  // ":N", or empty when the server could not start.
  const std::string& display() const { return display_; }
  // Ends the server, as a crash of the display server or the end of the desktop session would.
  void stop();

 private:
  ChildProcess process_;
  std::string display_;
};

// A fresh private directory, removed with its content when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to `name` inside the directory (creating parent folders), with the given mode.
  std::string write(const std::string& name, const std::string& content, unsigned mode = 0644) const;

 private:
  std::string path_;
};

// A private dbus-daemon that starts no services of its own (no accessibility bus, no portals), for a session or a
// system bus under test. Any connection may own any name, send to anyone and watch every message.
class PrivateDBusDaemon {
 public:
  PrivateDBusDaemon();
  // The bus address (for DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS); empty when the daemon did not start.
  const std::string& address() const { return address_; }
  // Ends the daemon, as a restart of the bus would.
  void stop();

 private:
  TempDir dir_;
  ChildProcess daemon_;
  std::string address_;
};

// Reads a whole file; empty when it does not exist.
std::string read_file(const std::string& path);

// Polls `done` until it holds or `limit` passes; true when it held. For outcomes produced by detached processes.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return testing_support::eventually(done, limit);
}

}  // namespace orvit::native_test
