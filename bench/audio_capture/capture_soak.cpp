// Records one meeting (microphone and system audio) through the real sound server for a given time and reports
// the whole process's CPU time per minute of recording and its resident memory along the way. Run by
// bench/audio_capture.sh against the private test daemon.
//
//   orvit_capture_soak DATA_DIR SECONDS [SAMPLE_EVERY_SECONDS]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "audio/capture_engine.hpp"
#include "audio/pulse/pulse_backend.hpp"
#include "audio/spool.hpp"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR SECONDS [SAMPLE_EVERY_SECONDS]\n", argv[0]);
    return 2;
  }
  const int seconds = std::stoi(argv[2]);
  const int every = argc > 3 ? std::stoi(argv[3]) : 30;
  auto spool = orvit::CrashSafeAudioSpool::create(argv[1]);
  if (!spool) {
    std::fprintf(stderr, "spool: %s\n", spool.error().full_chain().c_str());
    return 1;
  }
  orvit::AudioCaptureEngine engine(orvit::audio::pulse::make_pulse_backend());
  auto meta = engine.start_meeting_recording(*spool, "Soak", "bench", true, std::nullopt);
  if (!meta) {
    std::fprintf(stderr, "start: %s\n", meta.error().full_chain().c_str());
    return 1;
  }
  if (!engine.flags().system_audio_active.load()) {
    std::fprintf(stderr, "system audio did not start\n");
    return 1;
  }
  const double cpu_start = cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  std::printf("elapsed_s rss_kib cpu_s\n");
  for (int t = 0; t < seconds; t += every) {
    std::this_thread::sleep_for(std::chrono::seconds(std::min(every, seconds - t)));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.0f %ld %.3f\n", elapsed, rss_kib(), cpu_seconds() - cpu_start);
    std::fflush(stdout);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double cpu = cpu_seconds() - cpu_start;
  auto stopped = engine.stop_meeting_recording();
  if (!stopped || !*stopped) {
    std::fprintf(stderr, "stop failed\n");
    return 1;
  }
  std::printf("recorded_s %.1f\ncpu_s_per_recorded_minute %.3f\ncpu_share_of_one_core_percent %.3f\n", elapsed,
              cpu / elapsed * 60.0, cpu / elapsed * 100.0);
  std::printf("wav_bytes %llu\n",
              static_cast<unsigned long long>(std::filesystem::file_size(spool->wav_path(meta->session_id))));
  (void)spool->discard_session(meta->session_id);
  return 0;
}
