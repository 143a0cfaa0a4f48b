// The whole capture path against the private PulseAudio daemon: speech from espeak-ng into the virtual
// microphone and a tone into the virtual speaker must land on the left and right channels of the spool WAV, a
// change of the default sink must raise the route flag and move the system-audio stream, and a dictation must
// keep its pre-roll.

#include <gtest/gtest.h>
#include <pulse/introspect.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/capture_engine.hpp"
#include "audio/pulse/connection.hpp"
#include "audio/pulse/default_device_watch.hpp"
#include "audio/pulse/pulse_backend.hpp"
#include "audio/spool.hpp"
#include "orvit_native.h"
#include "tests/support/pulse_test_server/pulse_test_server.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;
using audio::testing::BackgroundProgram;
using audio::testing::eventually;
using audio::testing::program_output;
using audio::testing::run_program;
using audio::testing::trim_line;

constexpr double kToneHz = 1000.0;

struct Channel {
  std::vector<double> samples;  // -1..1
  double rms() const {
    double sum = 0;
    for (double s : samples) {
      sum += s * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
  }
  // Share of the channel's energy within a narrow band around `hz` (Goertzel over 100 ms blocks).
  double energy_share_at(double hz) const {
    const std::size_t block = 1600;
    double band = 0;
    double total = 0;
    for (std::size_t start = 0; start + block <= samples.size(); start += block) {
      const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 16000.0);
      double s1 = 0;
      double s2 = 0;
      double block_energy = 0;
      for (std::size_t i = start; i < start + block; ++i) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
        block_energy += samples[i] * samples[i];
      }
      const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
      band += 2.0 * power / static_cast<double>(block);  // energy of the sinusoid at hz in this block
      total += block_energy;
    }
    return total > 0 ? band / total : 0.0;
  }
};

struct StereoWav {
  std::uint16_t channels = 0;
  std::uint32_t rate_hz = 0;
  Channel left;
  Channel right;
};

StereoWav read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  StereoWav wav;
  if (bytes.size() < 44) {
    return wav;
  }
  std::memcpy(&wav.channels, bytes.data() + 22, 2);
  std::memcpy(&wav.rate_hz, bytes.data() + 24, 4);
  const std::size_t frames = (bytes.size() - 44) / 4;
  for (std::size_t f = 0; f < frames; ++f) {
    std::int16_t lr[2];
    std::memcpy(lr, bytes.data() + 44 + 4 * f, 4);
    wav.left.samples.push_back(lr[0] / 32768.0);
    wav.right.samples.push_back(lr[1] / 32768.0);
  }
  return wav;
}

class CapturePulseIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVIT_REQUIRE_PULSE_SERVER();
    dir_ = fs::temp_directory_path() / ("orvit-capture-it-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto spool = CrashSafeAudioSpool::create(dir_);
    ASSERT_TRUE(spool);
    spool_.emplace(std::move(*spool));
    speech_ = (dir_ / "speech.wav").string();
    tone_ = (dir_ / "tone.wav").string();
    ASSERT_EQ(run_program({"espeak-ng", "-w", speech_, "-s", "150",
                           "Good morning everyone. This is the microphone channel of the meeting recorder, "
                           "speaking clearly for the test."}),
              0);
    ASSERT_EQ(
        run_program({"sox", "-q", "-n", "-r", "48000", "-c", "2", tone_, "synth", "4", "sine", "1000", "vol", "0.5"}),
        0);
    engine_ = std::make_unique<AudioCaptureEngine>(audio::pulse::make_pulse_backend());
  }
  void TearDown() override {
    engine_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::optional<CrashSafeAudioSpool> spool_;
  std::string speech_;
  std::string tone_;
  std::unique_ptr<AudioCaptureEngine> engine_;

  // Opens the streams ahead (as the runtime does when it keeps capture warm) and waits until audio flows: a null
  // sink's monitor, unlike a real device, delivers its first block only after up to about 1.5 s. Returns once the
  // pre-roll ring holds its full 600 ms (and system audio arrives, when wanted).
  void warm_up(bool system_audio) {
    ASSERT_TRUE(engine_->ensure_streams_started_with_device(system_audio, std::nullopt, false));
    CaptureShared& shared = *engine_->shared_state();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(shared.buffers_mutex);
      return shared.buffers.pre_roll.size() == 9'600 &&
             (!system_audio || shared.flags.last_system_sample_ms.load() != 0);
    }));
  }
};

TEST_F(CapturePulseIntegration, MeetingPutsTheMicrophoneLeftAndWhatThePcPlaysRight) {
  warm_up(true);
  const auto started_at = std::chrono::steady_clock::now();
  auto meta = engine_->start_meeting_recording(*spool_, "Integration", "test", true, std::nullopt);
  ASSERT_TRUE(meta) << meta.error().full_chain();
  EXPECT_TRUE(engine_->flags().system_audio_active.load());
  EXPECT_FALSE(engine_->flags().no_microphone.load());
  EXPECT_EQ(engine_->live_levels().active_mic_name, "Orvit_Test_Microphone");
  {
    BackgroundProgram speech({"paplay", "-d", "orvit_test_mic_feed", speech_});
    BackgroundProgram tone({"paplay", "-d", "orvit_test_speaker", tone_});
    EXPECT_EQ(speech.wait(), 0);
    EXPECT_EQ(tone.wait(), 0);
  }
  // The server hands the last blocks over after the player ends; a busy machine later still. The stop comes once
  // the recording (in the file or still in the microphone's bus) holds what the check below asks for.
  CaptureShared& shared = *engine_->shared_state();
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(spool_->wav_path(meta->session_id), ec);
    std::lock_guard lock(shared.buffers_mutex);
    const std::size_t frames = (ec || bytes < 44 ? 0 : (bytes - 44) / 4) + shared.buffers.mic_bus.size();
    return frames >= static_cast<std::size_t>((0.6 + 4.0 - 0.1) * 16000);
  }));
  auto stopped = engine_->stop_meeting_recording();
  const double elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  ASSERT_TRUE(stopped && *stopped);

  const StereoWav wav = read_wav(spool_->wav_path(meta->session_id));
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate_hz, 16000u);
  const double recorded_s = static_cast<double>(wav.left.samples.size()) / 16000.0;
  // The recording starts with the 600 ms pre-roll and holds the whole 4 s tone played while it ran (nothing lost),
  // and never more than the time it ran (nothing doubled). Wall time is only an upper bound: on a loaded machine the
  // last blocks may still be in flight at the stop.
  EXPECT_GE(recorded_s, 0.6 + 4.0 - 0.1);
  EXPECT_LE(recorded_s, elapsed_s + 0.6 + 0.25);

  EXPECT_GT(wav.left.rms(), 0.01) << "no speech on the microphone channel";
  EXPECT_LT(wav.left.energy_share_at(kToneHz), 0.05) << "the tone leaked into the microphone channel";
  EXPECT_GT(wav.right.rms(), 0.05) << "no system audio on the right channel";
  EXPECT_GT(wav.right.energy_share_at(kToneHz), 0.9) << "the right channel carries more than the tone";
}

// The virtual microphone's module, found in the server's module list (its index changes when it is reloaded).
std::optional<std::string> virtual_mic_module() {
  const auto modules = program_output({"pactl", "list", "short", "modules"});
  if (!modules) {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start < modules->size()) {
    const std::size_t end = std::min(modules->find('\n', start), modules->size());
    const std::string line = modules->substr(start, end - start);
    if (line.find("module-remap-source") != std::string::npos &&
        line.find("source_name=orvit_test_mic ") != std::string::npos) {
      return line.substr(0, line.find('\t'));
    }
    start = end + 1;
  }
  return std::nullopt;
}

TEST_F(CapturePulseIntegration, MonitorAsTheOnlyDefaultSourceIsNoMicrophoneAndRecordsSystemAudioOnly) {
  // A machine without a microphone: the server makes the speaker's monitor its default source.
  const auto mic_module = virtual_mic_module();
  ASSERT_TRUE(mic_module);
  ASSERT_EQ(run_program({"pactl", "unload-module", *mic_module}), 0);
  ASSERT_EQ(run_program({"pactl", "set-default-source", "orvit_test_speaker.monitor"}), 0);

  auto meta = engine_->start_meeting_recording(*spool_, "No mic", "test", true, std::nullopt);
  if (meta) {
    EXPECT_TRUE(engine_->flags().no_microphone.load());
    EXPECT_TRUE(engine_->flags().system_audio_active.load());
    EXPECT_EQ(engine_->live_levels().active_mic_name, "No Microphone (System Audio Only)");
    BackgroundProgram tone({"paplay", "-d", "orvit_test_speaker", tone_});
    EXPECT_EQ(tone.wait(), 0);
  }
  auto stopped = engine_->stop_meeting_recording();
  EXPECT_EQ(
      run_program({"pactl", "load-module", "module-remap-source", "source_name=orvit_test_mic",
                   "master=orvit_test_mic_feed.monitor", "source_properties=device.description=Orvit_Test_Microphone"}),
      0);
  EXPECT_EQ(run_program({"pactl", "set-default-source", "orvit_test_mic"}), 0);
  ASSERT_TRUE(meta) << meta.error().full_chain();
  ASSERT_TRUE(stopped && *stopped);

  const StereoWav wav = read_wav(spool_->wav_path(meta->session_id));
  EXPECT_EQ(wav.left.rms(), 0.0) << "the speakers were recorded as the microphone";
  EXPECT_GT(wav.right.energy_share_at(kToneHz), 0.9);
  EXPECT_GT(wav.right.rms(), 0.05);
}

TEST_F(CapturePulseIntegration, DefaultSinkChangeRaisesTheRouteFlagAndMovesSystemAudio) {
  orvit_macos_install_audio_route_listener();
  ASSERT_TRUE(eventually([] { return audio::pulse::default_device_watch_syncs() >= 1; }));
  EXPECT_FALSE(orvit_macos_take_audio_route_changed()) << "the first look must not count as a change";

  warm_up(true);
  auto meta = engine_->start_meeting_recording(*spool_, "Route", "test", true, std::nullopt);
  ASSERT_TRUE(meta) << meta.error().full_chain();
  const auto module = program_output({"pactl", "load-module", "module-null-sink", "sink_name=orvit_test_headset"});
  ASSERT_TRUE(module);
  ASSERT_EQ(run_program({"pactl", "set-default-sink", "orvit_test_headset"}), 0);
  const bool flagged = eventually([] { return orvit_macos_take_audio_route_changed(); });
  if (flagged) {
    engine_->refresh_on_route_change(std::nullopt, true);
    EXPECT_TRUE(engine_->flags().system_audio_active.load());
    // The system stream now follows the new default output: a tone played there reaches the system level.
    BackgroundProgram tone({"paplay", "-d", "orvit_test_headset", tone_});
    EXPECT_TRUE(eventually([&] { return engine_->live_levels().system_level > 0.1f; }));
  }
  ASSERT_EQ(run_program({"pactl", "set-default-sink", "orvit_test_speaker"}), 0);
  run_program({"pactl", "unload-module", trim_line(*module)});
  EXPECT_TRUE(flagged);
  auto stopped = engine_->stop_meeting_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_TRUE(eventually([] { return orvit_macos_take_audio_route_changed(); }));  // switching back counts too
}

// The index of the server's record stream whose media name is `media_name`, from `pactl list source-outputs`.
std::optional<std::string> source_output_index(const std::string& media_name) {
  const auto listing = program_output({"pactl", "list", "source-outputs"});
  if (!listing) {
    return std::nullopt;
  }
  std::optional<std::string> current;
  std::size_t start = 0;
  while (start < listing->size()) {
    const std::size_t end = std::min(listing->find('\n', start), listing->size());
    const std::string line = listing->substr(start, end - start);
    if (const auto hash = line.find("Source Output #"); hash != std::string::npos) {
      current = trim_line(line.substr(hash + 15));
    } else if (line.find("media.name = \"" + media_name + "\"") != std::string::npos) {
      return current;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Asks the server to end a record stream, as it does to every stream when it shuts down (pactl has no such command).
bool kill_source_output(std::uint32_t index) {
  auto connection = audio::pulse::shared_connection();
  if (!connection) {
    return false;
  }
  audio::pulse::OperationSlot<bool> slot;
  pa_operation* op = nullptr;
  {
    audio::pulse::MainloopLock lock(**connection);
    op = pa_context_kill_source_output((*connection)->context(), index,
                                       [](pa_context*, int success, void* user) {
                                         static_cast<audio::pulse::OperationSlot<bool>*>(user)->complete(
                                             success != 0 ? std::optional(true) : std::nullopt);
                                       },
                                       &slot);
  }
  return audio::pulse::await_operation(**connection, op, slot, "Failed ending a record stream").has_value();
}

TEST_F(CapturePulseIntegration, SystemAudioStreamEndedByTheServerCountsAsARouteChange) {
  // The default output stays as it is (as when the sound server restarts): only the stream's end tells the
  // route check to reopen, e.g. a system-audio-only meeting that would otherwise record silence from then on.
  orvit_macos_install_audio_route_listener();
  ASSERT_TRUE(eventually([] { return audio::pulse::default_device_watch_syncs() >= 1; }));
  std::atomic<std::size_t> delivered{0};
  void* handle = orvit_sck_start_system_audio(
      [](const std::int16_t*, std::size_t count, void* context) {
        static_cast<std::atomic<std::size_t>*>(context)->fetch_add(count);
      },
      &delivered);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(eventually([&] { return delivered.load() > 0; }));
  const auto index = source_output_index("Orvit system audio");
  (void)orvit_macos_take_audio_route_changed();
  if (index) {
    EXPECT_TRUE(kill_source_output(static_cast<std::uint32_t>(std::stoul(*index))));
  }
  const bool flagged = index && eventually([] { return orvit_macos_take_audio_route_changed(); });
  orvit_sck_stop_system_audio(handle);
  ASSERT_TRUE(index);
  EXPECT_TRUE(flagged);
}

TEST_F(CapturePulseIntegration, DefaultOutputRateChangeRaisesTheRouteFlagWithoutADeviceChange) {
  orvit_macos_install_audio_route_listener();
  ASSERT_TRUE(eventually([] { return audio::pulse::default_device_watch_syncs() >= 1; }));
  // An output at 44.1 kHz; the server moves it to 48 kHz when 48 kHz audio starts on it while it is idle.
  const auto module =
      program_output({"pactl", "load-module", "module-null-sink", "sink_name=orvit_test_rate", "rate=44100"});
  ASSERT_TRUE(module);
  ASSERT_EQ(run_program({"pactl", "set-default-sink", "orvit_test_rate"}), 0);
  EXPECT_TRUE(eventually([] { return orvit_macos_take_audio_route_changed(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)orvit_macos_take_audio_route_changed();  // only the default change; the rate is still 44.1 kHz

  bool flagged = false;
  {
    BackgroundProgram tone({"paplay", "-d", "orvit_test_rate", tone_});
    flagged = eventually([] { return orvit_macos_take_audio_route_changed(); });
  }
  ASSERT_EQ(run_program({"pactl", "set-default-sink", "orvit_test_speaker"}), 0);
  run_program({"pactl", "unload-module", trim_line(*module)});
  EXPECT_TRUE(flagged);
}

TEST_F(CapturePulseIntegration, DictationKeepsThePreRollOfSpeechBeforeTheStart) {
  warm_up(false);
  BackgroundProgram speech({"paplay", "-d", "orvit_test_mic_feed", speech_});
  CaptureShared& shared = *engine_->shared_state();
  // Speech is under way when the hotkey goes down: the whole pre-roll holds it.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(shared.buffers_mutex);
    Channel ring;
    for (const std::int16_t s : shared.buffers.pre_roll.snapshot_copy()) ring.samples.push_back(s / 32768.0);
    return ring.samples.size() == 9'600 && ring.rms() > 0.01;
  }));
  ASSERT_TRUE(engine_->start_dictation_capture(std::nullopt));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(shared.buffers_mutex);
    return shared.buffers.dictation_samples.size() >= 9'600 + 4'000;
  }));
  auto wav = engine_->stop_dictation_and_encode_wav();
  ASSERT_TRUE(wav);
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::memcpy(&channels, wav->data() + 22, 2);
  std::memcpy(&rate, wav->data() + 24, 4);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 16000u);
  const std::size_t samples = (wav->size() - 44) / 2;
  ASSERT_GE(samples, 9'600u + 4'000u);  // the full 600 ms pre-roll plus some of the 500 ms after the start
  Channel pre_roll;
  for (std::size_t i = 0; i < 9'600; ++i) {
    std::int16_t s = 0;
    std::memcpy(&s, wav->data() + 44 + 2 * i, 2);
    pre_roll.samples.push_back(s / 32768.0);
  }
  EXPECT_GT(pre_roll.rms(), 0.01) << "the pre-roll holds no speech";
}

}  // namespace
}  // namespace orvit
