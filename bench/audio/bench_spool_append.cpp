// Appending stereo PCM to a spool WAV (header patch and data sync every 131,072 bytes) against plain writes of the
// same bytes with the same data syncs, in the same directory. Budget: the spool within 1.5x of plain writes.
// The directory is $ORVIT_BENCH_DIR, else the current directory (a real disk, not a tmpfs, gives the honest ratio).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/spool.hpp"
#include "common/uuid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkSamples = 16'000;           // 0.5 s of stereo: 32,000 bytes
constexpr std::uint64_t kRestartAfterBytes = 32 << 20;  // start a new file now and then so the disk does not fill

fs::path bench_dir() {
  const char* env = std::getenv("ORVIT_BENCH_DIR");
  const fs::path base = env != nullptr && *env != '\0' ? fs::path(env) : fs::current_path();
  return base / (".orvit-bench-" + orvit::uuid::v4_simple());
}

std::vector<std::int16_t> chunk() {
  std::vector<std::int16_t> out(kChunkSamples);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>((i * 2'654'435'761u) >> 16);
  return out;
}

void set_counters(benchmark::State& state) {
  const auto bytes = static_cast<std::int64_t>(state.iterations()) * kChunkSamples * 2;
  state.SetBytesProcessed(bytes);
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(bytes) / 64'000.0, benchmark::Counter::kIsRate);
}

void BM_SpoolAppend(benchmark::State& state) {
  const fs::path root = bench_dir();
  auto spool = orvit::CrashSafeAudioSpool::create(root).value();
  const auto samples = chunk();
  auto session = spool.begin_session("bench", "bench", 16'000, 2);
  if (!session) {
    state.SkipWithError(session.error().full_chain().c_str());
    return;
  }
  for (auto _ : state) {
    if (!session->writer.append_pcm16(samples)) state.SkipWithError("append failed");
    if (session->writer.bytes_appended() >= kRestartAfterBytes) {
      state.PauseTiming();
      { orvit::SpoolWriter done = std::move(session->writer); }
      (void)spool.discard_session(session->meta.session_id);
      session = spool.begin_session("bench", "bench", 16'000, 2);
      state.ResumeTiming();
    }
  }
  set_counters(state);
  { orvit::SpoolWriter done = std::move(session->writer); }
  fs::remove_all(root);
}
BENCHMARK(BM_SpoolAppend)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// The same bytes (already little-endian) appended with write(2), fdatasync after every 131,072 bytes.
void BM_PlainWriteSameSyncs(benchmark::State& state) {
  const fs::path root = bench_dir();
  fs::create_directories(root);
  const fs::path path = root / "plain.raw";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto samples = chunk();
  const std::size_t bytes = samples.size() * 2;
  std::uint64_t written = 0, since_sync = 0;
  for (auto _ : state) {
    if (::write(fd, samples.data(), bytes) != static_cast<ssize_t>(bytes)) state.SkipWithError("write failed");
    written += bytes;
    since_sync += bytes;
    if (since_sync >= 131'072) {
      ::fdatasync(fd);
      since_sync = 0;
    }
    if (written >= kRestartAfterBytes) {
      state.PauseTiming();
      ::close(fd);
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      written = 0;
      state.ResumeTiming();
    }
  }
  set_counters(state);
  ::close(fd);
  fs::remove_all(root);
}
BENCHMARK(BM_PlainWriteSameSyncs)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Both in alternation, one 0.5 s chunk each per iteration, so disk load from elsewhere hits both alike; the
// iteration time is the spool's, "spool_to_plain" the ratio of the two totals.
void BM_SpoolToPlainRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const fs::path root = bench_dir();
  auto spool = orvit::CrashSafeAudioSpool::create(root).value();
  auto session = spool.begin_session("bench", "bench", 16'000, 2);
  const fs::path plain_path = root / "plain.raw";
  const int fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!session || fd < 0) {
    state.SkipWithError("setup failed");
    return;
  }
  const auto samples = chunk();
  const std::size_t bytes = samples.size() * 2;
  Clock::duration spool_total{}, plain_total{};
  std::uint64_t since_sync = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!session->writer.append_pcm16(samples)) state.SkipWithError("append failed");
    const auto t1 = Clock::now();
    if (::write(fd, samples.data(), bytes) != static_cast<ssize_t>(bytes)) state.SkipWithError("write failed");
    since_sync += bytes;
    if (since_sync >= 131'072) {
      ::fdatasync(fd);
      since_sync = 0;
    }
    const auto t2 = Clock::now();
    spool_total += t1 - t0;
    plain_total += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (session->writer.bytes_appended() >= kRestartAfterBytes) {
      { orvit::SpoolWriter done = std::move(session->writer); }
      (void)spool.discard_session(session->meta.session_id);
      session = spool.begin_session("bench", "bench", 16'000, 2);
      (void)::ftruncate(fd, 0);
      (void)::lseek(fd, 0, SEEK_SET);
    }
  }
  state.counters["spool_to_plain"] =
      std::chrono::duration<double>(spool_total).count() / std::chrono::duration<double>(plain_total).count();
  ::close(fd);
  { orvit::SpoolWriter done = std::move(session->writer); }
  fs::remove_all(root);
}
BENCHMARK(BM_SpoolToPlainRatio)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
