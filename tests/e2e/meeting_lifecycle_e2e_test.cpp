// The meeting lifecycle on the real binary, headless, against the fake cloud (in this process) and the private
// sound server: a signed-in recording is uploaded once and announced, an offline one waits for the sign-in, a
// recording cut by SIGKILL is uploaded after the restart, a SIGTERM keeps a recording pending with a valid header,
// a refused upload is retried, and a browser sign-in comes back through the fake's redirect.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/meeting_e2e_fixture.hpp"

namespace orvit {
namespace {

using e2e::kUploadWait;
using e2e::MeetingE2E;
using fake_cloud::FakeReply;
using testing::http_request;
using testing::raw_request;
using testing_support::eventually;
namespace fs = std::filesystem;

TEST_F(MeetingE2E, ASignedInRecordingIsUploadedOnceAndAnnounced) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(true);
  const auto stream = open_event_stream();
  const std::string id = record_speech("E2E standup");
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);
  const json event = e2e::next_event(*stream, "meeting_finalized", [](const json&) { return true; });
  EXPECT_EQ(event["title"], "E2E standup");
  ASSERT_TRUE(eventually([&] { return uploaded(id); }, kUploadWait)) << output("app.txt");
  EXPECT_EQ(meta(id)->remote_transcript_id, event["transcriptId"]);
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  const std::string wav = delivered_wav(sent[0]);
  ASSERT_GT(wav.size(), 44u + 64'000u);  // more than a second of audio
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(wav[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(wav[at + 1])) << 8;
  };
  EXPECT_EQ(u16(22), 2u);                         // stereo
  EXPECT_EQ(u16(24) | (u16(26) << 16), 16'000u);  // 16 kHz
  EXPECT_EQ(state()["statusBanner"]["message"], "Saved 'E2E standup'");
}

TEST_F(MeetingE2E, AnOfflineRecordingIsUploadedAfterThePasswordSignIn) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(false);
  const std::string id = record_speech("Offline notes");
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);
  EXPECT_EQ(
      state()["statusBanner"],
      (json{{"isError", false}, {"message", "Saved 'Offline notes' offline. Sign in to sync and generate summary."}}));
  EXPECT_TRUE(uploads().empty());
  const auto signed_in =
      post("/local-api/auth/password", {{"email", "e2e@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  ASSERT_TRUE(eventually([&] { return uploaded(id); }, kUploadWait)) << output("app.txt");
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(state()["authenticated"], true);
  // The password reached no log line.
  EXPECT_EQ(output("app.txt").find("correct horse"), std::string::npos);
}

TEST_F(MeetingE2E, ARecordingCutBySigkillIsUploadedAfterTheRestart) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(true, "first.txt");
  const std::string id = record_speech("Cut short");
  // The speech has reached the file (a second of it at least) before the kill: a recording with no audio yet would
  // rightly be dropped by the recovery.
  const fs::path wav = dir_ / "spool" / (id + ".wav");
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::file_size(wav, ec) >= 44 + 64'000;
  }));
  app_->stop();  // SIGKILL while recording
  ASSERT_EQ(meta(id)->status, SpoolStatus::kRecording);
  launch(true, "second.txt");
  ASSERT_TRUE(eventually([&] { return uploaded(id); }, kUploadWait)) << output("second.txt");
  EXPECT_EQ(uploads().size(), 1u);
}

// Ctrl+C, a logout or the service manager: the signal takes the tray's quit, so the recording is finalized, not cut.
// A logout sends SIGHUP right behind the SIGTERM, and the program may take them in either order; neither ends the
// program at once nor cuts the quit short.
TEST_F(MeetingE2E, SigtermAndHangupDuringARecordingLeaveItPendingWithAValidHeader) {
  ORVIT_REQUIRE_PULSE_SERVER();
  for (const auto& [first, second] : {std::pair{SIGTERM, SIGHUP}, std::pair{SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(first == SIGTERM ? "SIGTERM first" : "SIGHUP first");
    const std::string log = first == SIGTERM ? "term-first.txt" : "hangup-first.txt";
    launch(false, log.c_str());
    const std::string id = record_speech("Cut by a signal");
    const fs::path wav = wav_path(id);
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      return fs::file_size(wav, ec) >= 44 + 64'000;
    }));
    ASSERT_EQ(::kill(app_->pid(), first), 0);
    ASSERT_EQ(::kill(app_->pid(), second), 0);
    // The quit's own watchdog (5 s, counted from when the program took the signal) bounds it; the exit after it
    // needs time too on a busy machine, so the wait is twice the watchdog.
    EXPECT_EQ(app_->wait_for(std::chrono::seconds(10)), 0) << output(log.c_str());
    const auto record = meta(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, SpoolStatus::kPendingUpload);
    // The header already holds the file's length: nothing is left for the repair at the next start.
    const std::string bytes = files::read_all(wav, 1 << 30).value_or("");
    ASSERT_GT(bytes.size(), 44u + 64'000u);
    const auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
      return v;
    };
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(u32(40), bytes.size() - 44);
  }
}

TEST_F(MeetingE2E, ARefusedUploadIsSavedOfflineAndRetried) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(true);
  // Signed in, the recording is a live meeting: its finalize is refused once.
  cloud_->override_next("POST", "/api/meetings/live/{}/finalize", FakeReply::json(503, {{"error", "Service busy"}}));
  const std::string id = record_speech("Busy day");
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);
  ASSERT_TRUE(eventually([&] { return meta(id) && meta(id)->retry_count == 1; }, kUploadWait));
  EXPECT_EQ(meta(id)->last_error, "Service busy");
  EXPECT_TRUE(eventually([&] {
    return state()["statusBanner"] == json{{"isError", true}, {"message", "Saved offline (Service busy)"}};
  }));
  // The retry comes 10 s later.
  ASSERT_TRUE(eventually([&] { return uploaded(id); }, kUploadWait)) << output("app.txt");
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(MeetingE2E, ABrowserSignInComesBackThroughTheCallback) {
  launch(false);
  const auto started = post("/local-api/auth/browser-start");
  ASSERT_EQ(started.status, 200);
  const std::string url = json::parse(started.body)["url"];
  ASSERT_TRUE(url.starts_with(cloud_->url()));
  // The test plays the browser: the service's page redirects to the program's callback.
  const auto handoff =
      raw_request(cloud_->port(), http_request(cloud_->port(), "GET", url.substr(cloud_->url().size())));
  ASSERT_EQ(handoff.status, 302);
  const std::string location = handoff.headers.at("location");
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  ASSERT_TRUE(location.starts_with(origin + "/auth/callback?")) << location;
  const auto page = raw_request(port_, http_request(port_, "GET", location.substr(origin.size())));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Signed in to Orvit Desktop"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return state()["authenticated"] == true; }));
  EXPECT_TRUE(eventually([&] { return !cloud_->requests_to("/api/mobile/bootstrap").empty(); }));
  // The same callback again finds its nonce used up.
  const auto again = raw_request(port_, http_request(port_, "GET", location.substr(origin.size())));
  EXPECT_NE(again.body.find("Sign-in session expired"), std::string::npos);
  EXPECT_EQ(output("app.txt").find("tok_browser"), std::string::npos);
}

}  // namespace
}  // namespace orvit
