// The /proc side of one monitor tick (companion probe, camera probe, and on every 5th tick the monitor's companion
// scan) with the probes of the program against the earlier readers (tests/support/reference_probes), on the same
// processes in the same run: 200 and 500 helper processes holding 30 files open each, with and without a camera
// node (a node nobody holds: the earlier camera reader then walks every descriptor). Goal: the probes at least 5x
// cheaper per tick.
//
// Run it inside a private PID namespace (`unshare --pid --fork --mount-proc`): /proc then holds the helpers and
// little else. Cost is this process's CPU time (user + system: most of it is the kernel making /proc files),
// the median over runs of 40 ticks, the two sides in alternation so that load from elsewhere hits both alike. The
// program's camera watch looks for holders at least every 10 s while a node exists: at one tick every 1.25 s that
// is one tick in 8, and so it is here.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process_table.hpp"
#include "common/text.hpp"
#include "native/linux/camera_watch.hpp"
#include "native/linux/linux_probes.hpp"
#include "tests/support/reference_probes/reference_probes.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kFilesPerHelper = 30;
constexpr int kTicksPerRun = 40;
constexpr int kLookEvery = 8;  // 10 s / 1.25 s

struct Machine {
  fs::path dir;
  std::vector<pid_t> helpers;

  Machine() {
    dir = fs::temp_directory_path() / ("orvit-bench-probes-" + std::to_string(::getpid()));
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "dev-none");
    fs::create_directories(dir / "dev-node");
    fs::create_directories(dir / "sys" / "video0");
    std::ofstream(dir / "dev-node" / "video0") << "";
    std::ofstream(dir / "sys" / "video0" / "name") << "Bench Camera\n";
    for (int i = 0; i < kFilesPerHelper; ++i) std::ofstream(dir / "files" / std::to_string(i)) << i;
  }
  ~Machine() {
    for (pid_t pid : helpers) ::kill(pid, SIGKILL);
    for (pid_t pid : helpers) ::waitpid(pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // Helpers only open their files and pause; this process starts no thread of its own before them.
  void grow_to(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < kFilesPerHelper; ++i) paths.push_back((dir / "files" / std::to_string(i)).string());
    while (static_cast<int>(helpers.size()) < count) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (const auto& p : paths) (void)::open(p.c_str(), O_RDONLY);
        for (;;) ::pause();
      }
      if (pid < 0) return;
      helpers.push_back(pid);
    }
  }
  orvit::native_linux::CameraPaths camera(bool node) const {
    return {(dir / (node ? "dev-node" : "dev-none")).string(), (dir / "sys").string()};
  }
};

Machine& machine() {
  static Machine m;
  return m;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The program's probes, their state kept from tick to tick as in the program.
struct Probes {
  explicit Probes(const orvit::native_linux::CameraPaths& paths) : steady(paths), looking(paths, {}) {}
  void tick(int n) {
    // The camera watch lists /proc when it looks; otherwise the companion probe lists it for this tick.
    if (n % kLookEvery == 0) {
      benchmark::DoNotOptimize(looking.in_use(table));
    } else {
      benchmark::DoNotOptimize(steady.in_use(table));
      table.refresh();
    }
    benchmark::DoNotOptimize(orvit::native_linux::companion_processes_json(table, ::getuid()));
    if (n % 5 == 0) {
      // The monitor's scan (its names, as meeting_monitor.cpp takes them; linking the loop would pull in the runtime).
      benchmark::DoNotOptimize(table.named([](std::string_view name) {
        return orvit::text::iequals_ascii(name, "CptHost") || orvit::text::iequals_ascii(name, "CptHost.exe") ||
               orvit::text::iequals_ascii(name, "avconferenced");
      }));
    }
  }
  orvit::proc::ProcessTable table;
  orvit::native_linux::CameraWatch steady;
  orvit::native_linux::CameraWatch looking;  // refresh period 0: looks on every call
};

void reference_tick(int n, const orvit::native_linux::CameraPaths& paths) {
  benchmark::DoNotOptimize(orvit::reference_probes::companion_processes_json("/proc", ::getuid()));
  benchmark::DoNotOptimize(orvit::reference_probes::camera_in_use(paths.dev_dir, paths.sysfs_dir, "/proc"));
  if (n % 5 == 0) benchmark::DoNotOptimize(orvit::reference_probes::scanned_companions("/proc", ::getuid()));
}

// Arguments: helper processes, camera node (0 or 1).
void BM_TickProbesAgainstEarlierReaders(benchmark::State& state) {
  machine().grow_to(static_cast<int>(state.range(0)));
  const auto paths = machine().camera(state.range(1) != 0);
  Probes probes(paths);
  std::vector<double> new_ms, old_ms;
  int tick = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    for (int i = 1; i <= kTicksPerRun; ++i) probes.tick(++tick);
    const double t1 = cpu_seconds();
    for (int i = 1; i <= kTicksPerRun; ++i) reference_tick(i, paths);
    const double t2 = cpu_seconds();
    new_ms.push_back((t1 - t0) * 1e3 / kTicksPerRun);
    old_ms.push_back((t2 - t1) * 1e3 / kTicksPerRun);
  }
  const double now = median(new_ms);
  const double before = median(old_ms);
  state.counters["processes"] = static_cast<double>(probes.table.processes().size());
  state.counters["new_ms_per_tick"] = now;
  state.counters["old_ms_per_tick"] = before;
  state.counters["times_cheaper"] = now > 0 ? before / now : 0;
  state.counters["new_core_pct"] = now / 1250 * 100;
}
BENCHMARK(BM_TickProbesAgainstEarlierReaders)
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
