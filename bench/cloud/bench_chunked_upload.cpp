// A 128 MiB WAV through upload_file_in_chunks_resumable to an upload sink (a server process of its own that counts
// and drops the bytes, so the server's cost does not hide the client's), next to the curl program sending the same
// file to the same server in the same run: once as one PUT, and once as the same 1 MiB chunks as separate PUTs on
// one connection followed by the complete request, as our client sends them (what the per-chunk round trips
// cost). Each iteration opens a fresh upload session and deletes it afterwards; ours also opens its own, one small
// request more. Counters: MB/s (10^6 bytes per second, wall time) and, for our client, the growth of the process's
// peak resident memory during the upload (the chunks stream from the file, so it stays far below one chunk).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/api_client.hpp"
#include "common/uuid.hpp"
#include "upload_sink_server.hpp"

extern char** environ;

namespace {

using orvit::cloud::CloudSettings;
using orvit::cloud::OrvitDesktopApiClient;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint64_t kFileBytes = 128ull * 1024 * 1024;
constexpr std::uint64_t kChunkBytes = 1024 * 1024;
constexpr const char* kToken = "tok_bench";

// The server, the file, and its chunks as separate files for the curl baseline; shared by the benchmarks.
struct Setup {
  Setup() {
    dir = fs::temp_directory_path() / ("orvit-bench-upload-" + orvit::uuid::v4_simple());
    fs::create_directories(dir);
    file = dir / "meeting.wav";
    std::ofstream out(file, std::ios::binary);
    std::string block(kChunkBytes, '\0');
    std::uint32_t x = 12345;
    for (std::uint64_t written = 0; written < kFileBytes; written += block.size()) {
      for (auto& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      if (written == 0) block.replace(0, 4, "RIFF");
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      std::ofstream(dir / ("chunk" + std::to_string(written / kChunkBytes)), std::ios::binary)
          .write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    settings.server_url = sink.url();
    settings.bearer = kToken;
    for (int i = 0; i < 2; ++i) workers.emplace_back([this] { io.run(); });
  }
  ~Setup() {
    work.reset();
    io.stop();
    for (auto& t : workers) t.join();
    fs::remove_all(dir);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io, std::move(task), boost::asio::use_future).get();
  }

  std::string open_session() {
    auto init = run(client.init_chunked_upload(settings, "meeting.wav", kFileBytes, "audio/wav"));
    if (!init) throw std::runtime_error(init.error().full_chain());
    return init->upload_id;
  }
  void drop_session(const std::string& id) { run(client.delete_upload(settings, id)); }

  // First, so that the server process is forked before the client starts its threads.
  orvit::bench::UploadSinkServer sink;
  fs::path dir;
  fs::path file;
  CloudSettings settings;
  OrvitDesktopApiClient client;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::vector<std::thread> workers;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// A /proc/self/status value in bytes ("VmRSS", "VmHWM").
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// Resets the peak resident size to the current one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool run_curl(std::vector<std::string> args) {
  args.insert(args.begin(), "curl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> curl_auth() {
  return {"-sS", "--fail",
          "-H",  std::string("Authorization: Bearer ") + kToken,
          "-H",  "X-Orvit-Skip-Org: 1",
          "-H",  "Content-Type: application/octet-stream",
          "-H",  "Expect:"};
}

void report(benchmark::State& state, double seconds) {
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kFileBytes) / 1e6 * state.iterations() / seconds);
}

void BM_OrvitChunkedUpload(benchmark::State& state) {
  Setup& s = setup();
  double seconds = 0;
  std::uint64_t peak_growth = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const std::uint64_t before = status_bytes("VmRSS");
    const auto start = Clock::now();
    auto result = s.run(s.client.upload_file_in_chunks_resumable(s.settings, s.file, "meeting.wav", "audio/wav",
                                                                 kFileBytes, std::nullopt, {}));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
      state.SkipWithError(result.error().full_chain().c_str());
      break;
    }
    peak_growth = std::max(peak_growth, status_bytes("VmHWM") - before);
    state.PauseTiming();
    s.drop_session(result->upload_id);
    state.ResumeTiming();
  }
  report(state, seconds);
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_growth) / (1024.0 * 1024.0);
}

// Times curl, one process per iteration, against a fresh session; `arguments` builds its command line for the
// session id.
template <class Arguments>
void run_curl_iterations(benchmark::State& state, Arguments arguments) {
  Setup& s = setup();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = s.open_session();
    const std::vector<std::string> args = arguments(s, id);
    state.ResumeTiming();
    const auto start = Clock::now();
    const bool ok = run_curl(args);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    s.drop_session(id);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  report(state, seconds);
}

std::string chunk_url(const Setup& s, const std::string& id, std::uint64_t index) {
  return s.settings.server_url + "/api/uploads/" + id + "/chunk?index=" + std::to_string(index);
}

void BM_CurlOnePut(benchmark::State& state) {
  run_curl_iterations(state, [](Setup& s, const std::string& id) {
    auto args = curl_auth();
    args.insert(args.end(), {"-o", "/dev/null", "-T", s.file.string(), "-X", "PUT", chunk_url(s, id, 0)});
    return args;
  });
}

// The same chunks as separate PUTs from one curl process (one connection, reused), then the complete request.
void BM_CurlChunkPuts(benchmark::State& state) {
  run_curl_iterations(state, [](Setup& s, const std::string& id) {
    const fs::path config = s.dir / "chunks.curlrc";
    std::ofstream out(config);
    const auto auth = curl_auth();
    auto headers = [&out, &auth](std::string_view content_type) {
      for (std::size_t a = 0; a + 1 < auth.size(); ++a) {
        if (auth[a] != "-H") continue;
        out << "header = \"" << (auth[a + 1].starts_with("Content-Type") ? content_type : auth[a + 1]) << "\"\n";
      }
      out << "output = \"/dev/null\"\nfail\n";
    };
    for (std::uint64_t i = 0; i < kFileBytes / kChunkBytes; ++i) {
      if (i > 0) out << "next\n";
      out << "url = \"" << chunk_url(s, id, i) << "\"\n";
      out << "upload-file = \"" << (s.dir / ("chunk" + std::to_string(i))).string() << "\"\n";
      headers("Content-Type: application/octet-stream");
    }
    out << "next\nurl = \"" << s.settings.server_url << "/api/uploads/" << id << "/complete\"\n";
    out << "data = \"{\\\"repairWavHeader\\\":true}\"\n";
    headers("Content-Type: application/json");
    return std::vector<std::string>{"-sS", "-K", config.string()};
  });
}

// 5 runs of 3 uploads each, the runs of the three mixed in random order (see main), so that load from elsewhere on
// the machine falls on all of them alike.
BENCHMARK(BM_CurlOnePut)->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlChunkPuts)->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrvitChunkedUpload)->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());  // first, so that a flag given on the command line wins
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
