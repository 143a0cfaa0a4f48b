// Loaded into the real binary with LD_PRELOAD: as the process exits, after the program's own static objects are
// gone, writes to standard error how many of the runtime's threads are still there ("runtime threads at exit: N").
// A thread still running then works on freed memory.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool is_runtime_thread(const char* task) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", task);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char name[32] = {};
  const ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  if (n <= 0) return false;
  return std::strncmp(name, "orvit-runtime", 13) == 0 || std::strncmp(name, "orvit-blocking", 14) == 0;
}

__attribute__((destructor)) void report_runtime_threads_at_exit() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.' && is_runtime_thread(entry->d_name)) ++count;
  }
  ::closedir(tasks);
  char line[64];
  const int length = std::snprintf(line, sizeof line, "runtime threads at exit: %d\n", count);
  (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(length));
}

}  // namespace
