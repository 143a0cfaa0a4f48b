// The state snapshot on a full state (100 dictation entries, 100 cached transcripts of about 2 KB, 20 pending
// sessions, a live transcript of 200 turns): building it and serializing it compactly, against serializing the
// identical prebuilt value (the baseline, in the same run), and the part that runs with the state mutex held.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/async_runtime.hpp"
#include "common/uuid.hpp"
#include "runtime/desktop_runtime.hpp"
#include "runtime/state_snapshot.hpp"

namespace {

using namespace orvit;

// A machine without microphones, so that no sound server is asked.
class NoDevices final : public audio::AudioDeviceBackend {
 public:
  Result<std::vector<audio::InputDevice>> input_devices() override { return std::vector<audio::InputDevice>{}; }
  Result<std::optional<audio::InputDevice>> default_input_device() override {
    return std::optional<audio::InputDevice>();
  }
  Result<audio::InputStreamConfig> default_input_config(const audio::InputDevice&) override {
    return fail("no device");
  }
  Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::InputDevice&,
                                                                 const audio::InputStreamConfig&, BlockCallback,
                                                                 ErrorCallback) override {
    return fail("no device");
  }
};

void fill(RuntimeMutableState& s) {
  for (int i = 0; i < 100; ++i) {
    s.dictation_history.push_back(DictationHistoryEntry{"dct_" + std::to_string(1000000000 + i), std::string(200, 'd'),
                                                        2.5, "chat", "Slack", "2026-12-16T09:00:00+00:00"});
    s.transcripts.push_back(json{{"id", "tx-" + std::to_string(i)},
                                 {"title", "Weekly sync " + std::to_string(i)},
                                 {"preview", std::string(1900, 'p')},
                                 {"createdAt", "2026-12-16T09:00:00+00:00"},
                                 {"durationSeconds", 1800},
                                 {"starred", false}});
  }
  for (int i = 0; i < 20; ++i) {
    SpoolSessionMeta meta;
    meta.session_id = "mtg_" + std::string(12, static_cast<char>('a' + i % 6));
    meta.title = "Pending " + std::to_string(i);
    meta.status = SpoolStatus::kPendingUpload;
    s.pending_spool.push_back(meta);
  }
  json turns = json::array();
  for (int i = 0; i < 200; ++i) {
    turns.push_back(json{{"speaker", i % 2}, {"text", std::string(120, 't')}, {"startMs", i * 4000}});
  }
  s.active_live_transcript = json{{"turns", std::move(turns)}};
}

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("orvit-bench-" + uuid::v4_simple());
    async = *AsyncRuntime::create(1, 1);
    rt = std::make_unique<DesktopRuntime>(*DesktopRuntime::create(dir, async, std::make_shared<NoDevices>()));
    rt->state->with(fill);
  }
  ~Fixture() {
    rt.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<AsyncRuntime> async;
  std::unique_ptr<DesktopRuntime> rt;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BuildAndSerializeSnapshot(benchmark::State& state) {
  auto& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = dump_compact(f.rt->build_state_json());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndSerializeSnapshot)->Unit(benchmark::kMicrosecond);

void BM_SerializePrebuiltSnapshot(benchmark::State& state) {
  const json prebuilt = fixture().rt->build_state_json();
  for (auto _ : state) {
    const std::string text = dump_compact(prebuilt);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_SerializePrebuiltSnapshot)->Unit(benchmark::kMicrosecond);

// What build_state_json does while it holds the state mutex.
void BM_StateMutexHeldPerBuild(benchmark::State& state) {
  const RuntimeMutableState copy = fixture().rt->state->copy();
  for (auto _ : state) {
    json out = json::object();
    add_state_keys(out, copy, true, false);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StateMutexHeldPerBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
