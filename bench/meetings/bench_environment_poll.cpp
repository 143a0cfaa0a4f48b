// One environment snapshot with the real probes on a busy fixture desktop, against one plain process listing in
// the same run: 4 tagged sound-server streams (a private daemon), 30 windows on a private Xvfb with the window
// manager's lists, 200 helper processes holding 30 files open each, one of them a video node of the camera
// probe's directories. Budget: a snapshot within 8x of the process listing. "core_pct" is the share of one core
// the snapshot costs at one poll every 1.25 s (this process's CPU time only, not the servers').

// clang-format off
#include <benchmark/benchmark.h>
#include "common/process_list.hpp"
#include "detect/environment_poll.hpp"
#include "native/linux/camera_watch.hpp"
#include "native/linux/linux_probes.hpp"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHelpers = 200;
constexpr int kFilesPerHelper = 30;
constexpr int kWindows = 30;

// Everything the fixture started, ended at exit.
struct Fixture {
  fs::path dir;
  std::vector<pid_t> children;
  std::string daemon_dir;
  orvit::native_linux::CameraPaths camera;
  Display* display = nullptr;

  ~Fixture() {
    if (display != nullptr) XCloseDisplay(display);  // before the X server goes
    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    if (!daemon_dir.empty()) run({ORVIT_SOURCE_DIR "/scripts/pulse-test-daemon.sh", "stop", daemon_dir});
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Starts a program; its standard output goes to `stdout_fd` when given. Returns its pid (-1 on failure).
  static pid_t spawn(const std::vector<std::string>& argv, int stdout_fd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Runs a program to its end and returns the first line it printed.
  static std::string run(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(argv, fds[1]);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return out.substr(0, out.find('\n'));
  }

  bool start_servers() {
    daemon_dir = (dir / "daemon").string();
    const std::string server = run({ORVIT_SOURCE_DIR "/scripts/pulse-test-daemon.sh", "start", daemon_dir});
    if (server.empty()) return false;
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    children.push_back(
        spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, fds[1]));
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
  }

  void start_streams() {
    const std::vector<std::pair<std::string, bool>> tagged = {
        {"zoom", true}, {"firefox-esr", false}, {"slack", false}, {"telegram-desktop", true}};
    for (const auto& [binary, record] : tagged) {
      ::setenv("PULSE_PROP", ("application.process.binary=" + binary).c_str(), 1);
      children.push_back(
          spawn({"/usr/bin/pacat", record ? "--record" : "--playback", record ? "/dev/null" : "/dev/zero"}));
    }
    ::unsetenv("PULSE_PROP");
  }

  // Helpers hold their files open until they are killed; the first also holds the video node.
  void start_helpers() {
    fs::create_directories(dir / "files");
    for (int i = 0; i < kFilesPerHelper; ++i) std::ofstream(dir / "files" / std::to_string(i)) << i;
    std::vector<std::string> paths;
    for (int i = 0; i < kFilesPerHelper; ++i) paths.push_back((dir / "files" / std::to_string(i)).string());
    const std::string node = camera.dev_dir + "/video0";
    for (int h = 0; h < kHelpers; ++h) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (const auto& p : paths) (void)::open(p.c_str(), O_RDONLY);
        if (h == kHelpers - 1) (void)::open(node.c_str(), O_RDONLY);
        for (;;) ::pause();
      }
      if (pid > 0) children.push_back(pid);
    }
  }

  void set_cardinals(Window w, const char* name, Atom type, const std::vector<long>& values) {
    XChangeProperty(display, w, XInternAtom(display, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
  }

  bool create_windows() {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const char* classes[] = {"Code", "firefox", "Slack", "zoom", "Gnome-terminal", "thunderbird"};
    std::vector<long> stacking;
    for (int i = 0; i < kWindows; ++i) {
      const Window w = XCreateSimpleWindow(display, root, 0, 0, 20, 20, 0, 0, 0);
      const std::string title = i == 3 ? "Meet - Weekly sync" : "Document " + std::to_string(i);
      XChangeProperty(display, w, net_name, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
      std::string instance = "app";
      std::string klass = classes[i % 6];
      XClassHint hint{instance.data(), klass.data()};
      XSetClassHint(display, w, &hint);
      set_cardinals(w, "_NET_WM_PID", XA_CARDINAL, {static_cast<long>(children[children.size() - 1 - i])});
      XMapWindow(display, w);
      stacking.push_back(static_cast<long>(w));
    }
    set_cardinals(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, stacking);
    set_cardinals(root, "_NET_CLIENT_LIST", XA_WINDOW, stacking);
    set_cardinals(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {stacking[10]});
    set_cardinals(root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {0});
    XSync(display, False);
    return true;
  }

  bool start() {
    dir = fs::temp_directory_path() / ("orvit-bench-poll-" + std::to_string(::getpid()));
    fs::create_directories(dir / "dev");
    fs::create_directories(dir / "sys" / "video0");
    camera = {(dir / "dev").string(), (dir / "sys").string()};
    std::ofstream(dir / "dev" / "video0") << "";
    std::ofstream(dir / "sys" / "video0" / "name") << "Bench Camera\n";
    start_helpers();  // before any thread of this process exists: the children only open files and pause
    if (!start_servers()) return false;
    start_streams();
    return create_windows();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The native probes, with the camera probe pointed at the fixture's directories.
class BenchProbe final : public orvit::EnvironmentProbe {
 public:
  std::optional<std::string> audio_processes_json() override { return native_.audio_processes_json(); }
  std::optional<std::string> companion_processes_json() override { return native_.companion_processes_json(); }
  std::optional<std::string> window_list_json() override { return native_.window_list_json(); }
  bool camera_running_somewhere() override { return camera_.in_use(table_); }
  std::string system_audio_permission() override { return native_.system_audio_permission(); }
  bool default_mic_running_somewhere() override { return native_.default_mic_running_somewhere(); }

 private:
  orvit::NativeEnvironmentProbe native_;
  orvit::native_linux::CameraWatch camera_{fixture().camera};
  orvit::proc::ProcessTable table_;
};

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

// Both in alternation, so load from elsewhere hits both alike. The iteration time is the snapshot's.
void BM_SnapshotAgainstProcessList(benchmark::State& state) {
  BenchProbe probe;
  const std::atomic<bool> warm{false};
  // The players connect in the background: wait until the snapshot sees the whole fixture.
  const auto complete = [&] {
    const auto s = orvit::platform::poll_environment_snapshot(probe, warm);
    return s.audio_clients.size() == 4 && s.windows.size() == 24 && s.camera_in_use;
  };
  bool ready = complete();
  for (int i = 0; i < 100 && !ready; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready = complete();
  }
  if (!ready) {
    state.SkipWithError("the fixture desktop is not what the snapshot sees");
    return;
  }
  std::vector<double> poll_ms, list_ms, poll_cpu_s;
  for (auto _ : state) {
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(orvit::platform::poll_environment_snapshot(probe, warm));
    const auto t1 = Clock::now();
    const double cpu1 = cpu_seconds();
    state.PauseTiming();
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(orvit::proc::list_processes());
    const auto t3 = Clock::now();
    state.ResumeTiming();
    poll_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    list_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    poll_cpu_s.push_back(cpu1 - cpu0);
  }
  const double poll = median(poll_ms);
  const double list = median(list_ms);
  state.counters["snapshot_ms"] = poll;
  state.counters["list_processes_ms"] = list;
  state.counters["ratio"] = list > 0 ? poll / list : 0;
  state.counters["core_pct"] = median(poll_cpu_s) / 1.25 * 100;
}
BENCHMARK(BM_SnapshotAgainstProcessList)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!fixture().start()) {
    std::fprintf(stderr, "bench_environment_poll: the fixture desktop did not start (pulseaudio, Xvfb, pacat)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
