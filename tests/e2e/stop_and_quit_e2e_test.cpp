// The real binary's stop and quit when the world around it fails: a stop while the spool's disk is full (a small
// tmpfs of the test's own; mounting needs root, so run inside a private mount namespace as the test commands do) is
// answered, names the fault while it lasts and saves the whole meeting once space is back; a quit while the sound
// server hangs (a private daemon of the test's own, stopped with SIGSTOP) ends in time with the recording pending;
// a recording through restarts of such a daemon keeps the meeting's time, each outage in its place as silence.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "tests/e2e/meeting_e2e_fixture.hpp"

namespace orvit {
namespace {

using e2e::MeetingE2E;
using testing_support::eventually;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

double secs(std::chrono::steady_clock::duration span) { return std::chrono::duration<double>(span).count(); }

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

class StopAndQuitE2E : public MeetingE2E {
 protected:
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(spool_dir())) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
    }
    return found;
  }
  // The WAV's header agrees with its length.
  void expect_true_header(const std::string& id) {
    const std::string bytes = files::read_all(wav_path(id), 1 << 30).value_or("");
    ASSERT_GT(bytes.size(), 44u + 64'000u);
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  }
};

TEST_F(StopAndQuitE2E, AStopOnAFullDiskSavesTheWholeMeetingOnceSpaceIsBack) {
  ORVIT_REQUIRE_PULSE_SERVER();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the small spool file system needs root";
  mount_small_spool();
  launch(false);
  // The meeting's time begins within the start's request and ends within the stop's.
  MeetingOnAFullSpool meeting;
  ASSERT_NO_FATAL_FAILURE(record_until_the_spool_is_full("Full at the stop", meeting));
  const std::string& id = meeting.id;
  const auto start_sent = meeting.start_sent;
  const auto start_answered = meeting.start_answered;
  const auto stop_sent = std::chrono::steady_clock::now();
  const auto stopped = post("/local-api/meeting/stop");
  const auto stop_answered = std::chrono::steady_clock::now();
  EXPECT_EQ(stopped.status, 200) << stopped.body;
  // The page leaves the live view; the status names the fault while it lasts.
  EXPECT_TRUE(eventually([&] { return state()["activeMeeting"].is_null(); })) << state().dump();
  ASSERT_TRUE(eventually([&] { return status().starts_with("Recording is not saved yet: "); })) << status();
  EXPECT_NE(status().find("No space left on device"), std::string::npos) << status();
  EXPECT_EQ(meta(id)->status, SpoolStatus::kRecording);

  // Space comes back a while later.
  const auto full_until = std::chrono::steady_clock::now() + 3s;
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() >= full_until; }, 10s));
  EXPECT_TRUE(status().starts_with("Recording is not saved yet: ")) << status();
  fs::remove(spool_dir() / "filler");
  ASSERT_TRUE(eventually([&] { return meta(id) && meta(id)->status == SpoolStatus::kPendingUpload; }, 20s))
      << output("app.txt");
  EXPECT_TRUE(eventually([&] { return status().starts_with("Saved 'Full at the stop' offline."); })) << status();
  const double wav_secs = static_cast<double>(wav_size(id) - 44) / 64'000.0;
  EXPECT_GE(wav_secs, secs(stop_sent - start_answered) - 1.5) << output("app.txt");
  EXPECT_LE(wav_secs, secs(stop_answered - start_sent) + 1.5) << output("app.txt");
  expect_true_header(id);
  EXPECT_TRUE(temporaries().empty()) << temporaries().front();
}

// A private sound server of the test's own, so that stopping it holds up nobody else.
class OwnSoundServer {
 public:
  explicit OwnSoundServer(fs::path dir) : dir_(std::move(dir)) {}
  ~OwnSoundServer() {
    resume();
    stop();
  }
  // The PULSE_SERVER value; empty when the daemon did not start.
  std::string start() {
    return audio::testing::trim_line(
        audio::testing::program_output({ORVIT_PULSE_DAEMON_SCRIPT, "start", dir_.string()}).value_or(""));
  }
  // Ends the daemon; its clients' streams fail.
  void stop() { (void)audio::testing::run_program({ORVIT_PULSE_DAEMON_SCRIPT, "stop", dir_.string()}); }
  // Freezes the daemon (it answers nothing, its socket stays open), or lets it run again.
  bool hang() { return signal(SIGSTOP); }
  void resume() { (void)signal(SIGCONT); }

 private:
  bool signal(int sig) {
    const auto pid = files::read_all(dir_ / "daemon.pid");
    return pid && ::kill(static_cast<pid_t>(std::stol(*pid)), sig) == 0;
  }
  fs::path dir_;
};

TEST_F(StopAndQuitE2E, AQuitWhileTheSoundServerHangsEndsInTimeWithTheRecordingPending) {
  ORVIT_REQUIRE_PULSE_SERVER();
  OwnSoundServer server(dir_ / "own-pulse");
  const std::string address = server.start();
  ASSERT_FALSE(address.empty());
  launch(false, "app.txt", json::object(), {"PULSE_SERVER=" + address});
  const std::string id = start_meeting("Hung server");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return wav_size(id) > 44 + 64'000; })) << output("app.txt");

  ASSERT_TRUE(server.hang());
  // The program goes on a while with a server that answers nothing (its probes and reopens wait out their time).
  const auto hung_until = std::chrono::steady_clock::now() + 4s;
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() >= hung_until; }, 10s));
  ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
  EXPECT_EQ(app_->wait_for(6s), 0) << output("app.txt");
  const auto record = meta(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SpoolStatus::kPendingUpload);
  expect_true_header(id);
}

// Six kills and restarts of the sound server during one meeting with system audio (a tone played into the speaker)
// and a microphone that delivers at once (the virtual microphone, a tone played into its feed; both played with a
// short latency, so the devices render in small blocks from the start): each outage is silence in its place, so the
// WAV's length follows the meeting's time (bounded by the start's and the stop's requests), and the gap counted is
// the outages' and at most half a second more each (the lost capture is retried every 250 ms).
TEST_F(StopAndQuitE2E, ARecordingKeepsTheMeetingsTimeThroughSixSoundServerRestarts) {
  ORVIT_REQUIRE_PULSE_SERVER();
  const std::string tone = (dir_ / "tone.wav").string();
  const std::string voice = (dir_ / "voice.wav").string();
  for (const auto& [file, hz] : {std::pair{tone, "300"}, std::pair{voice, "440"}}) {
    ASSERT_EQ(audio::testing::run_program(
                  {"sox", "-q", "-n", "-r", "16000", "-c", "1", file, "synth", "180", "sine", hz, "vol", "0.3"}),
              0);
  }
  OwnSoundServer server(dir_ / "own-pulse");
  std::list<audio::testing::BackgroundProgram> players;  // for as long as the server runs
  const auto start_server = [&] {
    const std::string address = server.start();
    if (address.empty()) return address;
    for (const auto& [device, file] :
         {std::pair{"orvit_test_speaker", tone}, std::pair{"orvit_test_mic_feed", voice}}) {
      players.emplace_back(
          std::vector<std::string>{"paplay", "--server=" + address, "--latency-msec=20", "-d", device, file});
    }
    return address;
  };
  const std::string address = start_server();
  ASSERT_FALSE(address.empty());
  launch(false, "app.txt", json{{"stereoDualBusMeetings", true}}, {"PULSE_SERVER=" + address});
  const auto both_streams = [&] {
    const json s = state();
    return s["noMicWarning"] == false && s["activeMeeting"].is_object() && s["activeMeeting"]["hasLoopback"] == true;
  };
  const auto start_sent = std::chrono::steady_clock::now();
  const std::string id = start_meeting("Six restarts");
  ASSERT_FALSE(id.empty());
  const auto start_answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return wav_size(id) > 44 + 64'000 && both_streams(); })) << output("app.txt");

  double outages = 0;
  for (int restart = 0; restart < 6; ++restart) {
    const auto killed_at = std::chrono::steady_clock::now();
    server.stop();
    players.clear();
    const auto down_until = killed_at + 1500ms;
    ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() >= down_until; }, 10s));
    ASSERT_EQ(start_server(), address) << restart;
    const auto restarted_at = std::chrono::steady_clock::now();
    outages += secs(restarted_at - killed_at);
    // The recording goes on a while with both streams back.
    const auto up_until = restarted_at + 2500ms;
    ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() >= up_until && both_streams(); }, 15s))
        << restart << output("app.txt");
  }
  const auto stop_sent = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);
  const auto stop_answered = std::chrono::steady_clock::now();

  ASSERT_TRUE(eventually([&] { return meta(id) && meta(id)->status == SpoolStatus::kPendingUpload; }))
      << output("app.txt");
  expect_true_header(id);
  const double wav_secs = static_cast<double>(wav_size(id) - 44) / 64'000.0;
  const double gap_secs = static_cast<double>(meta(id)->audio_gap_ms) / 1'000.0;
  const std::string figures = "meeting " + std::to_string(secs(stop_sent - start_answered)) + " to " +
                              std::to_string(secs(stop_answered - start_sent)) + " s, WAV " + std::to_string(wav_secs) +
                              " s, gap " + std::to_string(gap_secs) + " s, outages " + std::to_string(outages) + " s";
  EXPECT_GE(wav_secs, secs(stop_sent - start_answered) - 1.5) << figures;
  EXPECT_LE(wav_secs, secs(stop_answered - start_sent) + 1.5) << figures;
  EXPECT_GE(gap_secs, 0.8 * outages) << figures;
  EXPECT_LE(gap_secs, outages + 6 * 0.5) << figures;
  std::cout << figures << "\n";
}

}  // namespace
}  // namespace orvit
