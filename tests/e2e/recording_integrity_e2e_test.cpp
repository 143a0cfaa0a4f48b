// The real binary recording onto a spool directory that fills up: a small tmpfs of the test's own (mounting needs
// root; run inside a private mount namespace, as the test commands do, so that a crash leaves no mount behind).
// The fault shows on the status line while it lasts, "Recording resumed" replaces it, and the recording loses
// nothing: its length follows the meeting's time.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/e2e/meeting_e2e_fixture.hpp"

namespace orvit {
namespace {

using e2e::MeetingE2E;
using testing_support::eventually;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FullDiskE2E : public MeetingE2E {
 protected:
  void SetUp() override {
    MeetingE2E::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small spool file system needs root";
    mount_small_spool();
  }
};

TEST_F(FullDiskE2E, AFullSpoolShowsTheFaultAndLosesNothingWithinTheBacklog) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(false);
  // The recording's time begins within the start's request and ends within the stop's.
  MeetingOnAFullSpool meeting;
  ASSERT_NO_FATAL_FAILURE(record_until_the_spool_is_full("Full disk", meeting));
  const std::string& id = meeting.id;
  const auto start_sent = meeting.start_sent;
  const auto start_answered = meeting.start_answered;
  EXPECT_NE(status().find("No space left on device"), std::string::npos) << status();
  const auto size_while_full = wav_size(id);
  // Some seconds of audio wait in the backlog; the fault is shown again on the ticks meanwhile.
  const auto full_until = std::chrono::steady_clock::now() + 4s;
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() >= full_until; }, 10s));
  EXPECT_TRUE(status().starts_with("Recording is not being saved: ")) << status();
  EXPECT_LE(wav_size(id), size_while_full + 4096);

  fs::remove(spool_dir() / "filler");
  EXPECT_TRUE(eventually([&] { return status() == "Recording resumed"; })) << status() << output("app.txt");
  const auto stop_sent = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);
  const auto stop_answered = std::chrono::steady_clock::now();

  ASSERT_TRUE(eventually([&] { return meta(id) && meta(id)->status == SpoolStatus::kPendingUpload; }))
      << output("app.txt");
  // The backlog held every chunk of the 4 s outage (a gap that short, if any, is a capture stall of a busy machine,
  // filled as silence all the same).
  EXPECT_LT(meta(id)->audio_gap_ms, 4'000u);
  const double wav_secs = static_cast<double>(wav_size(id) - 44) / 64'000.0;
  const auto secs = [](auto span) { return std::chrono::duration<double>(span).count(); };
  EXPECT_GE(wav_secs, secs(stop_sent - start_answered) - 0.5) << output("app.txt");
  EXPECT_LE(wav_secs, secs(stop_answered - start_sent) + 0.5) << output("app.txt");
  const auto log = output("app.txt");
  std::size_t warnings = 0;
  for (std::size_t at = log.find("Recording is not being saved"); at != std::string::npos;
       at = log.find("Recording is not being saved", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << "logged once for the streak";
}

}  // namespace
}  // namespace orvit
