// CPU of the recording's write path, per 0.5 s chunk of stereo audio: the spool-writer thread (the capture path
// queues the chunk, the "orvit-spool" thread appends it) against appending on the capture thread itself under a
// session mutex (the design it replaced), in the same run and directory. The CPU column is the whole process's
// (both threads). Budget: the writer thread within 1.1x of the inline appends.
// The directory is $ORVIT_BENCH_DIR, else the current directory.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "audio/spool.hpp"
#include "audio/spool_writer_thread.hpp"
#include "common/uuid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkSamples = 16'000;         // 0.5 s of stereo: 32,000 bytes
constexpr std::uint64_t kRestartAfterChunks = 1'000;  // a new session now and then so the disk does not fill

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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunkSamples * 2);
}

// The replaced design: the capture thread appends (and syncs every 2 s of audio) under the session mutex.
void BM_RecordingInlineAppend(benchmark::State& state) {
  const fs::path root = bench_dir();
  auto spool = orvit::CrashSafeAudioSpool::create(root).value();
  const auto samples = chunk();
  std::mutex session_mutex;
  std::optional<orvit::SpoolWriter> writer;
  std::uint64_t chunks = 0;
  for (auto _ : state) {
    if (chunks++ % kRestartAfterChunks == 0) {
      state.PauseTiming();
      if (writer) (void)std::move(*writer).finalize();
      writer.emplace(std::move(spool.begin_session("bench", "bench", 16'000, 2).value().writer));
      state.ResumeTiming();
    }
    std::vector<std::int16_t> drained(samples);  // the drain of the buses makes a new chunk every time
    std::lock_guard lock(session_mutex);
    if (!writer->append_pcm16(drained)) state.SkipWithError("append failed");
  }
  if (writer) (void)std::move(*writer).finalize();
  set_counters(state);
  fs::remove_all(root);
}
BENCHMARK(BM_RecordingInlineAppend)->MeasureProcessCPUTime();

// The spool-writer thread: the capture thread only queues; the chunk is written before the next one comes, as at
// real time (a chunk every 0.5 s).
void BM_RecordingWriterThread(benchmark::State& state) {
  const fs::path root = bench_dir();
  auto spool = orvit::CrashSafeAudioSpool::create(root).value();
  const auto samples = chunk();
  orvit::SpoolWriterThread thread;
  std::uint64_t chunks = 0;
  const auto finish = [&thread] {
    (void)thread.finish([](orvit::FinishedSpoolSession& session) { return std::move(session.writer).finalize(); });
  };
  for (auto _ : state) {
    if (chunks++ % kRestartAfterChunks == 0) {
      state.PauseTiming();
      finish();
      (void)thread.begin(std::move(spool.begin_session("bench", "bench", 16'000, 2).value().writer));
      state.ResumeTiming();
    }
    thread.push_audio(std::vector<std::int16_t>(samples));
    thread.wait_until_written();
  }
  finish();
  set_counters(state);
  fs::remove_all(root);
}
BENCHMARK(BM_RecordingWriterThread)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
