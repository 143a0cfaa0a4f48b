// The cost of the service's live events at the start and at the end of a long meeting: one "turn" and one
// "partial" per iteration, applied to a live transcript of 10 and of 2,000 turns, with a page subscribed to the
// event stream. Process CPU per iteration (both events, whatever thread ran them); the 10-turn case is the
// baseline of the same run. The transcript is set back to its starting size every 10 iterations, off the clock.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/async_runtime.hpp"
#include "common/uuid.hpp"
#include "meetings/live_meeting.hpp"
#include "runtime/desktop_runtime.hpp"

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

constexpr const char* kSession = "mtg_0123456789ab";
constexpr const char* kLiveId = "live_bench";

json turn_event(int i) {
  return json{{"type", "turn"},
              {"turn",
               {{"text", "Turn " + std::to_string(i) + ": " + std::string(80, 'w')},
                {"start", i * 4.0},
                {"end", i * 4.0 + 3.5},
                {"speaker", i % 2 == 0 ? "A" : "B"}}}};
}

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("orvit-bench-" + uuid::v4_simple());
    async = *AsyncRuntime::create(2, 1);
    rt = std::make_unique<DesktopRuntime>(*DesktopRuntime::create(dir, async, std::make_shared<NoDevices>()));
    page.emplace(rt->events->subscribe());
    config = rt->config->copy();
  }
  ~Fixture() {
    // A coalesced send still to come holds the runtime; the runtime must not end on one of its own threads.
    for (int i = 0; i < 200 && async.use_count() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    page.reset();
    rt.reset();
    std::filesystem::remove_all(dir);
  }
  // A recording whose live transcript holds `turns` turns, applied as the service would have sent them.
  void reset_meeting(int turns) {
    rt->state->with([&](RuntimeMutableState& s) {
      SpoolSessionMeta meta;
      meta.session_id = kSession;
      meta.remote_transcript_id = kLiveId;
      s.active_meeting = meta;
      s.active_live_transcript = json{{"id", kLiveId}, {"title", "Long meeting"}, {"isLive", true}, {"text", ""}};
    });
    for (int i = 0; i < turns; ++i) apply(turn_event(i));
  }
  void apply(json event) { async->block_on(apply_live_ws_event(*rt, kSession, kLiveId, config, std::move(event))); }

  std::filesystem::path dir;
  std::shared_ptr<AsyncRuntime> async;
  std::unique_ptr<DesktopRuntime> rt;
  std::optional<UiEventReceiver> page;
  DesktopConfig config;
};

void BM_TurnAndPartial(benchmark::State& state) {
  Fixture f;
  const int turns = static_cast<int>(state.range(0));
  f.reset_meeting(turns);
  int i = turns;
  for (auto _ : state) {
    f.apply(turn_event(i));
    f.apply(json{{"type", "partial"}, {"text", "and then we"}});
    if (++i == turns + 10) {
      state.PauseTiming();
      f.reset_meeting(turns);
      i = turns;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TurnAndPartial)->Arg(10)->Arg(2000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
