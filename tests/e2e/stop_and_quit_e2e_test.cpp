// The real binary's stop and quit when the world around it fails: a stop while the spool's disk is full (a small
// tmpfs of the test's own; mounting needs root, so run inside a private mount namespace as the test commands do) is
// answered, names the fault while it lasts and saves the whole meeting once space is back; a quit while the sound
// server hangs (a private daemon of the test's own, stopped with SIGSTOP) ends in time with the recording pending.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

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
  const auto start_sent = std::chrono::steady_clock::now();
  const std::string id = start_meeting("Full at the stop");
  ASSERT_FALSE(id.empty());
  const auto start_answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return wav_size(id) > 44 + 64'000; })) << output("app.txt");

  fill_up(spool_dir() / "filler");
  ASSERT_TRUE(eventually([&] { return status().starts_with("Recording is not being saved: "); }))
      << status() << output("app.txt");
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
    (void)audio::testing::run_program({ORVIT_PULSE_DAEMON_SCRIPT, "stop", dir_.string()});
  }
  // The PULSE_SERVER value; empty when the daemon did not start.
  std::string start() {
    return audio::testing::trim_line(
        audio::testing::program_output({ORVIT_PULSE_DAEMON_SCRIPT, "start", dir_.string()}).value_or(""));
  }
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

}  // namespace
}  // namespace orvit
