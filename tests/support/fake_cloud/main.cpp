// fake-cloud: the fake cloud service as a program, for end-to-end runs of orvit-desktop and its pages, and for
// benchmarks against a server in a process of its own. Prints its base URL on standard output and serves until
// SIGINT or SIGTERM.
// Usage: fake-cloud [--port N] [--no-body-records]   (the second keeps large uploads from piling up in the records)

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fake_cloud/fake_cloud_server.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  bool record_bodies = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    if (arg == "--no-body-records") record_bodies = false;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server thread starts, so it inherits the mask
  auto server = orvit::fake_cloud::FakeCloudServer::start(port);
  server->set_record_bodies(record_bodies);
  std::printf("%s\n", server->url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
