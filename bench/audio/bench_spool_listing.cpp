// The spool listing with 1,000 uploaded records and one pending session, against two references of the same run:
// the floor (listing the directory and reading every file whole, what any listing that looks at each record pays)
// and the work the listing used to do for each record before it skipped the uploaded ones (read it and parse it in
// full). Report both as ratios of the floor. The directory is $ORVIT_BENCH_DIR, else the current directory.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/spool.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kUploadedRecords = 1'000;

fs::path bench_dir() {
  const char* env = std::getenv("ORVIT_BENCH_DIR");
  const fs::path base = env != nullptr && *env != '\0' ? fs::path(env) : fs::current_path();
  return base / (".orvit-bench-" + orvit::uuid::v4_simple());
}

orvit::SpoolSessionMeta record(orvit::SpoolStatus status) {
  orvit::SpoolSessionMeta meta;
  meta.session_id = "mtg_" + orvit::uuid::v4_simple().substr(0, 12);
  meta.title = "Weekly planning with the product and design teams";
  meta.provider_name = "Zoom Meeting";
  meta.created_at = orvit::timefmt::rfc3339_utc_now();
  meta.updated_at = meta.created_at;
  meta.status = status;
  meta.remote_transcript_id = "tr_" + orvit::uuid::v4_simple();
  meta.live_notes = "Decisions: ship the beta on Monday; follow up on the pricing page.";
  return meta;
}

// A spool of 1,000 uploaded records (metadata only, as the mark leaves them) and one pending session with a
// second of audio. Removed when the benchmark ends.
class SpoolOfUploads {
 public:
  SpoolOfUploads() : root_(bench_dir()), spool_(orvit::CrashSafeAudioSpool::create(root_).value()) {
    for (int i = 0; i < kUploadedRecords; ++i) (void)spool_.write_meta(record(orvit::SpoolStatus::kUploaded));
    const auto pending = record(orvit::SpoolStatus::kPendingUpload);
    (void)spool_.write_meta(pending);
    std::ofstream(spool_.wav_path(pending.session_id), std::ios::binary) << std::string(44 + 64'000, '\0');
  }
  ~SpoolOfUploads() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const orvit::CrashSafeAudioSpool& spool() const { return spool_; }

 private:
  fs::path root_;
  orvit::CrashSafeAudioSpool spool_;
};

void BM_ReadEveryFile(benchmark::State& state) {
  SpoolOfUploads uploads;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(uploads.spool().dir())) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadEveryFile)->Unit(benchmark::kMicrosecond);

void BM_ReadAndParseEveryRecord(benchmark::State& state) {
  SpoolOfUploads uploads;
  for (auto _ : state) {
    std::size_t uploaded = 0;
    for (const auto& entry : fs::directory_iterator(uploads.spool().dir())) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const auto meta = orvit::parse_spool_meta(std::string(std::istreambuf_iterator<char>(in), {}));
      if (meta && meta->status == orvit::SpoolStatus::kUploaded) ++uploaded;
    }
    benchmark::DoNotOptimize(uploaded);
  }
}
BENCHMARK(BM_ReadAndParseEveryRecord)->Unit(benchmark::kMicrosecond);

void BM_ListPendingWith1000Uploaded(benchmark::State& state) {
  SpoolOfUploads uploads;
  for (auto _ : state) {
    auto listed = uploads.spool().recover_and_list_pending();
    if (listed.size() != 1) state.SkipWithError("the pending session was not listed alone");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListPendingWith1000Uploaded)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
