// The sound-server backend against the private PulseAudio daemon (scripts/pulse-test-daemon.sh): device list and
// default without monitors, real record streams, a removed source, the running-somewhere probes, and how the
// probes and the capture starts connect when no server answers.

#include "audio/pulse/pulse_backend.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/pulse/connection.hpp"
#include "audio/pulse/device_activity.hpp"
#include "audio/pulse/introspect.hpp"
#include "audio/pulse/record_stream.hpp"
#include "common/json.hpp"
#include "orvit_native.h"
#include "tests/support/pulse_test_server/pulse_test_server.hpp"

namespace orvit::audio {
namespace {

using testing::BackgroundProgram;
using testing::eventually;
using testing::run_program;

std::string temp_wav(const std::string& stem) {
  return (std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(getpid()) + ".wav")).string();
}

class PulseBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { ORVIT_REQUIRE_PULSE_SERVER(); }
  std::shared_ptr<AudioDeviceBackend> backend_ = pulse::make_pulse_backend();
};

TEST_F(PulseBackendTest, ListsMicrophonesWithoutMonitorsAndNeverTakesAMonitorAsDefault) {
  auto devices = backend_->input_devices();
  ASSERT_TRUE(devices) << devices.error().full_chain();
  bool saw_mic = false;
  for (const auto& device : *devices) {
    EXPECT_EQ(device.id.find(".monitor"), std::string::npos) << device.id;
    if (device.id == "orvit_test_mic") {
      saw_mic = true;
      EXPECT_EQ(device.name.value_or(""), "Orvit_Test_Microphone");
    }
  }
  EXPECT_TRUE(saw_mic);

  auto def = backend_->default_input_device();
  ASSERT_TRUE(def);
  ASSERT_TRUE(def->has_value());
  EXPECT_EQ((*def)->id, "orvit_test_mic");

  // A server without a microphone makes a monitor its default source: that is the speakers, not a microphone.
  ASSERT_EQ(run_program({"pactl", "set-default-source", "orvit_test_speaker.monitor"}), 0);
  auto monitor_default = backend_->default_input_device();
  ASSERT_EQ(run_program({"pactl", "set-default-source", "orvit_test_mic"}), 0);
  ASSERT_TRUE(monitor_default);
  EXPECT_FALSE(monitor_default->has_value());
  EXPECT_FALSE(platform::macos_imp::is_default_mic_running_somewhere());
}

TEST_F(PulseBackendTest, RecordStreamDeliversWhatIsPlayedIntoTheMicrophoneAsSmall16kHzBlocks) {
  const std::string tone = temp_wav("orvit-tone");
  ASSERT_EQ(
      run_program({"sox", "-q", "-n", "-r", "48000", "-c", "2", tone, "synth", "1.5", "sine", "440", "vol", "0.5"}), 0);
  auto def = backend_->default_input_device();
  ASSERT_TRUE(def && def->has_value());
  auto config = backend_->default_input_config(**def);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->sample_rate_hz, 16000u);
  EXPECT_EQ(config->channels, 1);

  std::mutex mutex;
  std::size_t loud_samples = 0;
  std::size_t largest_block = 0;
  auto stream = backend_->build_input_stream(
      **def, *config,
      [&](std::span<const std::byte> bytes, BlockKind) {
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        std::lock_guard lock(mutex);
        largest_block = std::max(largest_block, samples.size());
        for (float s : samples) {
          loud_samples += std::fabs(s) > 0.1f ? 1 : 0;
        }
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error().full_chain();
  ASSERT_TRUE((*stream)->start());
  ASSERT_EQ(run_program({"paplay", "-d", "orvit_test_mic_feed", tone}), 0);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return loud_samples >= 8000;  // half a second of the tone at 16 kHz
  }));
  // Our own recording makes the default microphone "running somewhere", as any other recorder would.
  EXPECT_TRUE(eventually([] { return platform::macos_imp::is_default_mic_running_somewhere(); }));
  stream->reset();
  EXPECT_TRUE(eventually([] { return !platform::macos_imp::is_default_mic_running_somewhere(); }));
  std::lock_guard lock(mutex);
  // About 20 ms per block; the server's default fragment (up to 2 s) would break the system-audio stall rule.
  EXPECT_LE(largest_block, 1600u);
  std::filesystem::remove(tone);
}

// The program stops reading for a while (a busy machine): the server keeps capturing, and what it holds when the
// stream settles is delivered before the settle returns, so a stop right after it keeps everything said before it.
// Without shared memory (a client in a container, a remote server) the server sends what it holds at its own pace.
TEST_F(PulseBackendTest, SettleDeliversEverythingTheServerCapturedBeforeItAfterAReadStall) {
  const std::string config = temp_wav("orvit-no-shm") + ".conf";
  {
    std::ofstream out(config);
    out << "disable-shm = yes\nenable-memfd = no\n";
  }
  ::setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
  pulse::reset_shared_connection_for_testing();  // the next connection reads that configuration
  struct Restore {
    std::string config;
    ~Restore() {
      ::unsetenv("PULSE_CLIENTCONFIG");
      pulse::reset_shared_connection_for_testing();
      std::filesystem::remove(config);
    }
  } restore{config};
  auto connection = pulse::shared_connection();
  ASSERT_TRUE(connection) << connection.error().full_chain();
  std::atomic<std::size_t> delivered_bytes{0};
  pulse::RecordStreamSpec spec;
  spec.source_name = "orvit_test_mic";
  spec.label = "Orvit settle test";
  auto stream = pulse::RecordStream::open(
      *connection, spec, [&](std::span<const std::byte> bytes, BlockKind) { delivered_bytes += bytes.size(); },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error().full_chain();
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(eventually([&] { return delivered_bytes.load() > 0; }));
  for (const auto stall : {std::chrono::milliseconds(1'000), std::chrono::milliseconds(3'000)}) {
    SCOPED_TRACE(stall.count());
    const std::size_t before = delivered_bytes.load();
    const auto stalled_at = std::chrono::steady_clock::now();
    {
      pulse::MainloopLock lock(**connection);  // nothing is read while this is held
      std::this_thread::sleep_for(stall);
    }
    const auto settle_at = std::chrono::steady_clock::now();
    ASSERT_TRUE((*stream)->settle());
    const double captured_s = std::chrono::duration<double>(settle_at - stalled_at).count();
    const double delivered_s = static_cast<double>(delivered_bytes.load() - before) / (16'000 * sizeof(float));
    // The source's own latency (a few fragments) may still be on its way; a stall's worth may not.
    EXPECT_GE(delivered_s, captured_s - 0.15) << "delivered " << delivered_s << " s of " << captured_s << " s";
  }
}

// The program does not read for longer than the server's buffer for the stream holds (a stopped process): the
// server keeps the oldest audio and drops what comes while its buffer stays full, without a word. The stream hands
// over what was kept, then silence of the dropped length as lost audio, then what came after, so it keeps the time.
// A shorter pause keeps the time as well.
TEST_F(PulseBackendTest, AReadPauseLongerThanTheServersBufferComesBackAsLostSilenceOfItsLength) {
  auto connection = pulse::shared_connection();
  ASSERT_TRUE(connection) << connection.error().full_chain();
  struct Run {
    BlockKind kind;
    std::size_t bytes;
  };
  std::mutex mutex;
  std::vector<Run> runs;  // what the stream delivered, as runs of one kind
  std::size_t delivered_bytes = 0;
  std::chrono::steady_clock::time_point last_read_at;
  pulse::RecordStreamSpec spec;
  spec.source_name = "orvit_test_mic";
  spec.label = "Orvit overflow test";
  spec.buffer_ms = 500;
  auto stream = pulse::RecordStream::open(
      *connection, spec,
      [&](std::span<const std::byte> bytes, BlockKind kind) {
        std::lock_guard lock(mutex);
        if (runs.empty() || runs.back().kind != kind) runs.push_back(Run{kind, 0});
        runs.back().bytes += bytes.size();
        delivered_bytes += bytes.size();
        if (kind == BlockKind::kCaptured) last_read_at = std::chrono::steady_clock::now();
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error().full_chain();
  ASSERT_TRUE((*stream)->start());
  const auto delivered = [&] {
    std::lock_guard lock(mutex);
    return delivered_bytes;
  };
  ASSERT_TRUE(eventually([&] { return delivered() > 0; }));
  constexpr double kBytesPerSecond = 16'000 * sizeof(float);
  struct Case {
    std::chrono::milliseconds pause;
    bool drops;
  };
  for (const Case c : {Case{std::chrono::milliseconds(1'000), false}, Case{std::chrono::milliseconds(8'000), true}}) {
    SCOPED_TRACE(c.pause.count());
    std::size_t before = 0;
    std::chrono::steady_clock::time_point paused_at;
    {
      pulse::MainloopLock lock(**connection);  // nothing is read while this is held
      {
        std::lock_guard runs_lock(mutex);
        runs.clear();
        before = delivered_bytes;
        paused_at = last_read_at;  // reading stopped there (a busy machine may have read last a while ago)
      }
      std::this_thread::sleep_for(c.pause);
    }
    // Reading goes on: once the stream has caught up with the time, everything up to the settle is in.
    ASSERT_TRUE(eventually([&] {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - paused_at).count();
      return static_cast<double>(delivered() - before) / kBytesPerSecond >= elapsed - 0.5;
    })) << "delivered "
        << static_cast<double>(delivered() - before) / kBytesPerSecond << " s in "
        << std::chrono::duration<double>(std::chrono::steady_clock::now() - paused_at).count() << " s";
    const auto settle_at = std::chrono::steady_clock::now();
    ASSERT_TRUE((*stream)->settle());
    const double elapsed_s = std::chrono::duration<double>(settle_at - paused_at).count();
    std::lock_guard lock(mutex);
    const double delivered_s = static_cast<double>(delivered_bytes - before) / kBytesPerSecond;
    // The source's own latency (a few fragments) may still be on its way, and a busy server may have answered the
    // question a moment late (its answer then counts that moment's audio as kept); nothing may come twice.
    EXPECT_NEAR(delivered_s, elapsed_s, 0.5);
    if (!c.drops) continue;  // whether the buffer and what was on its way held all of it is up to the machine
    // One stretch of silence, with kept audio before it and what came after reading went on behind it.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].kind, BlockKind::kLost);
    EXPECT_GT(static_cast<double>(runs[0].bytes) / kBytesPerSecond, 0.4) << "the buffer's worth was kept";
    EXPECT_GT(static_cast<double>(runs[1].bytes) / kBytesPerSecond, 1.0);
  }
}

TEST_F(PulseBackendTest, StreamOfARemovedMicrophoneReportsFailureAndDeliversNothingMore) {
  // A microphone that can be unplugged: a null sink's monitor remapped into a real source.
  const auto sink_module =
      testing::program_output({"pactl", "load-module", "module-null-sink", "sink_name=orvit_unplug_feed"});
  ASSERT_TRUE(sink_module);
  const auto mic_module = testing::program_output({"pactl", "load-module", "module-remap-source",
                                                   "source_name=orvit_unplug_mic", "master=orvit_unplug_feed.monitor"});
  ASSERT_TRUE(mic_module);
  std::atomic<int> failures{0};
  auto stream = backend_->build_input_stream(
      InputDevice{"orvit_unplug_mic", std::nullopt}, InputStreamConfig{1, 16000, DeviceSampleFormat::kF32},
      [](std::span<const std::byte>, BlockKind) {}, [&](const std::string&) { ++failures; });
  ASSERT_TRUE(stream) << stream.error().full_chain();
  ASSERT_TRUE((*stream)->start());
  ASSERT_EQ(run_program({"pactl", "unload-module", testing::trim_line(*mic_module)}), 0);
  run_program({"pactl", "unload-module", testing::trim_line(*sink_module)});
  EXPECT_TRUE(eventually([&] { return failures.load() == 1; }));
  stream->reset();
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(PulseBackendTest, AStreamThatFailsToOpenReportsOnlyThroughItsResult) {
  // The failure callback means "a playing stream was lost": the route check reopens on it. A stream that never
  // opened must not raise it, or a fall-back that succeeded on another device would be reopened for ever.
  std::atomic<int> failures{0};
  auto stream = backend_->build_input_stream(
      InputDevice{"orvit_no_such_source", std::nullopt}, InputStreamConfig{1, 16000, DeviceSampleFormat::kF32},
      [](std::span<const std::byte>, BlockKind) {}, [&](const std::string&) { ++failures; });
  ASSERT_FALSE(stream);
  EXPECT_NE(stream.error().message().find("orvit_no_such_source"), std::string::npos);
  // The same for the record stream under system audio, whose failure raises the route flag.
  pulse::RecordStreamSpec spec;
  spec.source_name = "orvit_no_such_monitor";
  spec.format = pulse::RecordFormat::kSigned16;
  spec.label = "Orvit test";
  auto record = pulse::RecordStream::open(
      *pulse::shared_connection(), std::move(spec), [](std::span<const std::byte>, BlockKind) {},
      [&](const std::string&) { ++failures; });
  ASSERT_FALSE(record);
  // A round trip to the server: any late state callback of the failed streams has run by now.
  ASSERT_TRUE(pulse::query_server_defaults(**pulse::shared_connection()));
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(PulseBackendTest, OutputCountsAsRunningOnlyWhileSomethingPlays) {
  const std::string tone = temp_wav("orvit-long-tone");
  ASSERT_EQ(run_program({"sox", "-q", "-n", "-r", "16000", "-c", "1", tone, "synth", "3", "sine", "300"}), 0);
  EXPECT_TRUE(eventually([] { return !platform::macos_imp::is_system_audio_output_active(); }));
  {
    BackgroundProgram player({"paplay", "-d", "orvit_test_speaker", tone});
    ASSERT_TRUE(player.started());
    EXPECT_TRUE(eventually([] { return platform::macos_imp::is_system_audio_output_active(); }));
  }
  EXPECT_TRUE(eventually([] { return !platform::macos_imp::is_system_audio_output_active(); }));
  std::filesystem::remove(tone);
}

TEST(PulseConnection, NoServerFailsWithinTheTimeOutInsteadOfHanging) {
  // Points a fresh connection at a socket nobody listens on; the shared connection is untouched.
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/orvit-no-server", 1);
  auto connection = pulse::Connection::create(std::chrono::milliseconds(500));
  if (saved != nullptr) {
    setenv("PULSE_SERVER", saved_value.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("Failed connecting to the sound server"), std::string::npos);
}

// The polled probes of call detection and permissions, each with its answer when no sound server answers.
struct PolledProbe {
  const char* name;
  std::function<bool()> answers_no_server;
};

std::vector<PolledProbe> polled_probes() {
  return {
      {"audio clients",
       [] {
         char* text = orvit_macos_query_audio_processes_json();
         const std::string answer = text != nullptr ? text : "";
         orvit_macos_free_cstring(text);
         return answer == "[]";
       }},
      {"system audio readiness", [] { return orvit_macos_system_audio_status() == 0; }},
      {"default microphone in use", [] { return !platform::macos_imp::is_default_mic_running_somewhere(); }},
  };
}

TEST(PulseConnection, ProbesBackOffAfterAFailedConnectWhileCaptureStartsAlwaysTry) {
  ORVIT_REQUIRE_PULSE_SERVER();
  const std::string server = std::getenv("PULSE_SERVER");
  auto now = std::chrono::steady_clock::now();
  pulse::set_connect_clock_for_testing([&now] { return now; });
  pulse::reset_shared_connection_for_testing();
  setenv("PULSE_SERVER", "unix:/nonexistent/orvit-no-server", 1);
  const auto run_probes = [](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (const auto& probe : polled_probes()) {
        EXPECT_TRUE(probe.answers_no_server()) << probe.name;
      }
    }
  };

  // Ticks within the back-off: one connect attempt for all of them.
  const std::uint64_t before = pulse::shared_connect_attempts();
  run_probes(3);
  EXPECT_EQ(pulse::shared_connect_attempts(), before + 1);
  now += pulse::kProbeConnectBackOff - std::chrono::milliseconds(1);
  run_probes(1);
  EXPECT_EQ(pulse::shared_connect_attempts(), before + 1);

  // A capture start tries at once; its failure starts a new back-off for the probes.
  EXPECT_FALSE(pulse::shared_connection());
  EXPECT_EQ(pulse::shared_connect_attempts(), before + 2);
  run_probes(1);
  EXPECT_EQ(pulse::shared_connect_attempts(), before + 2);
  now += pulse::kProbeConnectBackOff;
  run_probes(2);
  EXPECT_EQ(pulse::shared_connect_attempts(), before + 3);

  // The server comes up: within the back-off the probes still answer without trying, until a capture start
  // connects; from then on they use its connection.
  setenv("PULSE_SERVER", server.c_str(), 1);
  EXPECT_EQ(orvit_macos_system_audio_status(), 0);
  EXPECT_EQ(pulse::shared_connect_attempts(), before + 3);
  auto backend = pulse::make_pulse_backend();
  auto devices = backend->input_devices();
  ASSERT_TRUE(devices) << devices.error().full_chain();
  EXPECT_EQ(pulse::shared_connect_attempts(), before + 4);
  EXPECT_EQ(orvit_macos_system_audio_status(), 1);
  char* clients = orvit_macos_query_audio_processes_json();
  auto parsed = parse_json_strict(clients != nullptr ? clients : "");
  orvit_macos_free_cstring(clients);
  EXPECT_TRUE(parsed && parsed->is_array());
  (void)platform::macos_imp::is_default_mic_running_somewhere();
  EXPECT_EQ(pulse::shared_connect_attempts(), before + 4);
  pulse::set_connect_clock_for_testing(nullptr);
}

}  // namespace
}  // namespace orvit::audio
