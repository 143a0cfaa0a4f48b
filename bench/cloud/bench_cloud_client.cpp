// Requests per second and median latency of a small JSON call (GET one transcript) against the fake cloud on
// loopback: our client from a coroutine on a two-thread runtime, next to the curl program doing the same
// requests with the same headers in one run (one process, connection reused). Each iteration is a batch of
// sequential requests; the counters are per request.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/api_client.hpp"
#include "fake_cloud/fake_cloud_server.hpp"

namespace {

using orvit::cloud::CloudSettings;
using orvit::cloud::OrvitDesktopApiClient;
using orvit::fake_cloud::FakeCloudServer;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 200;
constexpr const char* kPath = "/api/transcripts/t_1";

void report(benchmark::State& state, std::vector<double> latencies_us, double wall_s) {
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["median_us"] = latencies_us.empty() ? 0 : latencies_us[latencies_us.size() / 2];
  state.counters["req_per_s"] = wall_s > 0 ? static_cast<double>(latencies_us.size()) / wall_s : 0;
}

void BM_OrvitClientSmallJson(benchmark::State& state) {
  auto server = FakeCloudServer::start();
  OrvitDesktopApiClient client;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
  CloudSettings settings;
  settings.server_url = server->url();
  settings.bearer = FakeCloudServer::kTestToken;

  std::vector<double> latencies_us;
  double wall_s = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok =
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<bool> {
              for (int i = 0; i < kBatch; ++i) {
                const auto sent = Clock::now();
                auto reply = co_await client.get_transcript(settings, "t_1");
                if (!reply) co_return false;
                latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
              }
              co_return true;
            },
            boost::asio::use_future)
            .get();
    wall_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) state.SkipWithError("a request failed");
  }
  report(state, std::move(latencies_us), wall_s);
  state.SetItemsProcessed(state.iterations() * kBatch);
  work.reset();
  for (auto& t : workers) t.join();
}

// Runs curl once for kBatch URLs; returns its standard output (one time_total per request).
std::string run_curl(const std::string& url) {
  std::vector<std::string> args = {"curl",
                                   "-s",
                                   "--compressed",
                                   "-A",
                                   "OrvitDesktop/1.4.10 (linux)",
                                   "-H",
                                   "X-Orvit-Client: desktop",
                                   "-H",
                                   std::string("Authorization: Bearer ") + FakeCloudServer::kTestToken,
                                   "-H",
                                   "X-Orvit-Skip-Org: 1",
                                   "-w",
                                   "%{time_total}\\n"};
  for (int i = 0; i < kBatch; ++i) {
    args.push_back(url);
    args.push_back("-o");
    args.push_back("/dev/null");
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

void BM_CurlProgramSmallJson(benchmark::State& state) {
  auto server = FakeCloudServer::start();
  const std::string url = server->url() + kPath;
  std::vector<double> latencies_us;
  double wall_s = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string times = run_curl(url);
    wall_s += std::chrono::duration<double>(Clock::now() - start).count();
    std::istringstream lines(times);
    int count = 0;
    for (double seconds = 0; lines >> seconds; ++count) latencies_us.push_back(seconds * 1e6);
    if (count != kBatch) state.SkipWithError("curl failed (is it installed?)");
  }
  report(state, std::move(latencies_us), wall_s);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_OrvitClientSmallJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlProgramSmallJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
