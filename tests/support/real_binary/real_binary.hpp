#pragma once
// The real orvit-desktop for end-to-end tests: one run with its own data directory (and no display unless given
// one), a fixture that reads what the run records, and a reader of its event stream. The program's path is
// ORVIT_DESKTOP_BINARY.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include "localui/raw_http.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

extern char** environ;

namespace orvit::e2e {

namespace fs = std::filesystem;
using testing_support::eventually;

// Starts `args` (the program first, looked up in PATH when it holds no "/") with exactly the environment `env`
// ("NAME=value"), its standard output and error appended to `output`, and no other descriptor open. Returns its pid,
// or -1 when it did not start.
inline pid_t spawn_program(std::vector<std::string> args, std::vector<std::string> env, const fs::path& output) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One run of orvit-desktop with its own data directory (and no display unless `env` gives one); standard output and
// error go to a file. The environment is the test's without DISPLAY, WAYLAND_DISPLAY and BROWSER, with `env` added.
// Without a display in `env`, the run's XDG data directories are a private path under `home` whose one application
// for web addresses is a stand-in that opens nothing (`true`), so a sign-in start "opens a browser" and answers as
// it would for a user, and tests follow the returned URL themselves. (A run given a display keeps the system's data
// directories: its windows need them; so does a run whose `env` names its own XDG_DATA_HOME.)
class Launch {
  static void write_stand_in_browser(const fs::path& applications) {
    std::error_code ignored;
    fs::create_directories(applications, ignored);
    std::ofstream(applications / "orvit-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=true %u\n"
           "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(applications / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=orvit-test-browser.desktop\n"
           "x-scheme-handler/https=orvit-test-browser.desktop\n";
  }

 public:
  // `wrapper`, when given, is a program and its arguments that run the binary (e.g. under a resource limit);
  // `env` holds further "NAME=value" entries, each replacing any inherited or own value of NAME.
  Launch(const fs::path& home, std::vector<std::string> args, const fs::path& output,
         std::vector<std::string> wrapper = {}, std::vector<std::string> env = {}) {
    const fs::path xdg = home / "xdg";
    std::vector<std::string> own = {"ORVIT_DESKTOP_HOME=" + home.string()};
    if (!sets_name_of(env, "DISPLAY=") && !sets_name_of(env, "XDG_DATA_HOME=")) {
      own.push_back("XDG_DATA_HOME=" + (xdg / "data").string());
      own.push_back("XDG_DATA_DIRS=" + (xdg / "data").string());
      write_stand_in_browser(xdg / "data" / "applications");
    }
    for (std::string& entry : own) {
      if (!sets_name_of(env, entry)) env.push_back(std::move(entry));
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      const std::string_view kv(*e);
      if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") || kv.starts_with("BROWSER=") ||
          sets_name_of(env, kv)) {
        continue;
      }
      env_strings.emplace_back(kv);
    }
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    args.insert(args.begin(), ORVIT_DESKTOP_BINARY);
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    pid_ = spawn_program(std::move(args), std::move(env_strings), output);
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
  // Waits at most `limit` for the exit: its status (-1 when killed by a signal), or none while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    std::optional<int> code;
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return true;
        },
        limit);
    if (code) pid_ = -1;
    return code;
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
  // Whether `list` holds an entry for the variable that `entry` ("NAME=value") sets.
  static bool sets_name_of(const std::vector<std::string>& list, std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return e.starts_with(name); });
  }
  pid_t pid_ = -1;
};

// Runs a program looked up in PATH with `argv` (the program's name first) to its end, its standard output and error
// going to `output`. Returns its exit status, or -1 when it did not start or ended by a signal.
inline int run_to_end(std::vector<std::string> argv, const fs::path& output) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  const pid_t pid = spawn_program(std::move(argv), std::move(env), output);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

// Reads an event stream's chunks until an event `name` whose data satisfies `wanted`; returns that data.
template <class Pred>
json next_event(testing::RawConnection& stream, std::string_view name, Pred wanted) {
  std::string pending;
  const std::string prefix = "event: " + std::string(name) + "\ndata: ";
  for (;;) {
    pending += stream.read_chunk();  // throws after 10 s without data
    std::size_t end;
    while ((end = pending.find("\n\n")) != std::string::npos) {
      const std::string block = pending.substr(0, end);
      pending.erase(0, end + 2);
      if (!block.starts_with(prefix)) continue;
      auto data = parse_json_strict(block.substr(prefix.size()));
      if (data && wanted(*data)) return *data;
    }
  }
}

}  // namespace orvit::e2e
