// CPU of recording 0.5 s of a meeting (25 microphone blocks of 20 ms through conversion, the microphone sink and
// its bus, then the spool append with its periodic data sync): with the spool-writer thread (the sink queues the
// chunk, the "orvit-spool" thread appends it) against appending on the capture thread under a session mutex (the
// design it replaced), in the same run and directory. The CPU column is the whole process's (every thread).
// Budget: the writer thread within 1.1x of the inline appends.
// The directory is $ORVIT_BENCH_DIR, else the current directory.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "audio/capture_sinks.hpp"
#include "audio/sample_convert.hpp"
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

constexpr std::size_t kBlockSamples = 320;  // 20 ms of 16 kHz mono, the sound server's fragment
constexpr std::size_t kBlocksPerChunk = 25;

// One 0.5 s of microphone blocks, each converted as the stream callback does, into the microphone sink.
void capture_half_second(orvit::CaptureShared& shared, const std::vector<std::int16_t>& block) {
  for (std::size_t i = 0; i < kBlocksPerChunk; ++i) {
    const auto floats = orvit::audio_engine::samples_to_f32(std::span<const std::int16_t>(block));
    const auto mono = orvit::audio_engine::resample_interleaved_f32_to_mono_i16(floats, 1, 16'000, 16'000);
    orvit::microphone_sink(shared, mono);
  }
}

std::shared_ptr<orvit::CaptureShared> recording_state() {
  orvit::CaptureTiming timing;
  timing.now_ms = [] { return orvit::audio_engine::now_ms(); };
  auto shared = std::make_shared<orvit::CaptureShared>(nullptr, timing);
  shared->flags.meeting_recording.store(true);
  shared->flags.last_system_sample_ms.store(0);  // no system audio: the right channel is padded with silence
  return shared;
}

std::vector<std::int16_t> block() {
  const auto samples = chunk();
  return std::vector<std::int16_t>(samples.begin(), samples.begin() + kBlockSamples);
}

// The replaced design: the capture thread appends (and syncs every 2 s of audio) under the session mutex. The sink
// has no session here, so it drops its chunk; the same chunk is appended as the old sink did.
void BM_RecordingInlineAppend(benchmark::State& state) {
  const fs::path root = bench_dir();
  auto spool = orvit::CrashSafeAudioSpool::create(root).value();
  auto shared = recording_state();
  const auto samples = chunk();
  const auto mic_block = block();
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
    capture_half_second(*shared, mic_block);
    std::lock_guard lock(session_mutex);
    if (!writer->append_pcm16(samples)) state.SkipWithError("append failed");
  }
  if (writer) (void)std::move(*writer).finalize();
  set_counters(state);
  fs::remove_all(root);
}
BENCHMARK(BM_RecordingInlineAppend)->MeasureProcessCPUTime();

// The spool-writer thread: the sink only queues; the writer thread appends.
void BM_RecordingWriterThread(benchmark::State& state) {
  const fs::path root = bench_dir();
  auto spool = orvit::CrashSafeAudioSpool::create(root).value();
  auto shared = recording_state();
  const auto mic_block = block();
  orvit::SpoolWriterThread& thread = shared->spool_writer;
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
    capture_half_second(*shared, mic_block);
    // The capture thread never waits for the writer; the benchmark does now and then so that the queue stays as
    // short as at real time (the writer, faster than the capture, still sleeps between chunks).
    if (chunks % 4 == 0) thread.wait_until_written();
  }
  finish();
  set_counters(state);
  fs::remove_all(root);
}
BENCHMARK(BM_RecordingWriterThread)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
