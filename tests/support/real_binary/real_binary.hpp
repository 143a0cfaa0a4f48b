#pragma once
// The real orvit-desktop for end-to-end tests: one run with its own data directory and no display, and a fixture
// that reads what the run records. The program's path is ORVIT_DESKTOP_BINARY.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

extern char** environ;

namespace orvit::e2e {

namespace fs = std::filesystem;
using testing_support::eventually;

// One run of orvit-desktop with its own data directory and no display; standard output and error go to a file.
// The run gets empty private XDG data and configuration directories (made under `home`), so the desktop knows no
// handler for web addresses and a sign-in start never opens a browser: tests follow the returned URL themselves.
class Launch {
 public:
  // `wrapper`, when given, is a program and its arguments that run the binary (e.g. under a resource limit).
  Launch(const fs::path& home, std::vector<std::string> args, const fs::path& output,
         std::vector<std::string> wrapper = {}) {
    const fs::path xdg = home / "xdg";
    for (const char* sub : {"data", "config"}) fs::create_directories(xdg / sub);
    std::vector<std::string> env_strings = {
        "ORVIT_DESKTOP_HOME=" + home.string(), "XDG_DATA_HOME=" + (xdg / "data").string(),
        "XDG_DATA_DIRS=" + (xdg / "data").string(), "XDG_CONFIG_HOME=" + (xdg / "config").string(),
        "XDG_CONFIG_DIRS=" + (xdg / "config").string()};
    for (char** e = environ; *e; ++e) {
      const std::string_view kv(*e);
      if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") || kv.starts_with("BROWSER=") ||
          overridden(env_strings, kv)) {
        continue;
      }
      env_strings.emplace_back(kv);
    }
    args.insert(args.begin(), ORVIT_DESKTOP_BINARY);
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the child starts with standard streams only
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Launch() { stop(); }
  pid_t pid() const { return pid_; }
  bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0 && !exited(); }
  // Waits for the exit and returns the status (-1 when killed by a signal).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  bool exited() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == pid_;
  }
  // Whether `entry` ("NAME=value") sets a variable that `env` already sets.
  static bool overridden(const std::vector<std::string>& env, std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    for (const auto& e : env) {
      if (std::string_view(e).starts_with(name)) return true;
    }
    return false;
  }
  pid_t pid_ = -1;
};

// `dir_` is the data directory the binary under test uses.
class RealBinary : public testing_support::TempDirTest {
 protected:
  RealBinary() : TempDirTest("orvit-e2e") {}

  json instance_record() const {
    auto text = files::read_all(dir_ / "instance.json");
    if (!text) return nullptr;
    auto parsed = parse_json_strict(*text);
    return parsed ? *parsed : json(nullptr);
  }
  // Waits until "instance.json" names `pid`.
  bool wait_for_instance(pid_t pid) {
    return eventually([&] {
      const json r = instance_record();
      return r.is_object() && r.value("pid", 0) == pid;
    });
  }
  std::string output(const char* name) const { return files::read_all(dir_ / name).value_or(""); }
};

}  // namespace orvit::e2e
