#include "tests/support/pulse_test_server/pulse_test_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "audio/pulse/connection.hpp"

extern char** environ;

namespace orvit::audio::testing {

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string pulse_test_server_problem() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr || *server == '\0') {
    return "PULSE_SERVER is not set (run through ctest, which starts the daemon)";
  }
  auto connection = pulse::shared_connection();
  if (!connection) {
    return connection.error().full_chain();
  }
  return "";
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd = -1) {
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  return pid > 0 ? wait_for(pid) : -1;
}

std::optional<std::string> program_output(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  const pid_t pid = spawn(argv, fds[1]);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (pid <= 0 || wait_for(pid) != 0) {
    return std::nullopt;
  }
  return out;
}

std::string trim_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv) : pid_(spawn(argv)) {}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_for(pid_);
  }
}

int BackgroundProgram::wait() {
  const int status = pid_ > 0 ? wait_for(pid_) : -1;
  pid_ = -1;
  return status;
}

}  // namespace orvit::audio::testing
