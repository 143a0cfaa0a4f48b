#pragma once
// FakeCloudProcess: the `fake-cloud` program started as a process of its own (black-box runs and benchmarks).
// The constructor waits for the URL it prints; the destructor ends it with SIGTERM and reaps it.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace orvit::fake_cloud {

class FakeCloudProcess {
 public:
  // Starts `program` with `args`. Throws std::runtime_error when it cannot start or prints no URL.
  static std::unique_ptr<FakeCloudProcess> start(const std::string& program, const std::vector<std::string>& args = {});
  ~FakeCloudProcess();
  FakeCloudProcess(const FakeCloudProcess&) = delete;
  FakeCloudProcess& operator=(const FakeCloudProcess&) = delete;

  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }

 private:
  FakeCloudProcess(pid_t pid, std::string url) : pid_(pid), url_(std::move(url)) {}
  pid_t pid_;
  std::string url_;
};

}  // namespace orvit::fake_cloud
