// fake-cloud: the fake cloud service as a program, for end-to-end runs of orvit-desktop and its pages.
// Prints its base URL on standard output and serves until SIGINT or SIGTERM. Usage: fake-cloud [--port N]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fake_cloud/fake_cloud_server.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--port" && i + 1 < argc) port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server thread starts, so it inherits the mask
  auto server = orvit::fake_cloud::FakeCloudServer::start(port);
  std::printf("%s\n", server->url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
