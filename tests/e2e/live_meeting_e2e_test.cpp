// The live meeting and the background loops on the real binary, headless, against the fake cloud (in this process)
// and the private sound server: a signed-in meeting streams its audio over the live WebSocket, shows the service's
// turns as they come and finalizes with its backup upload; a refused WebSocket falls back to REST chunks; an
// auto-recorded call starts and stops by itself; and a recording outlives a restart of the sound server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "tests/e2e/meeting_e2e_fixture.hpp"

namespace orvit {
namespace {

using e2e::kUploadWait;
using e2e::MeetingE2E;
using fake_cloud::FakeReply;
using fake_cloud::LiveWsFrame;
using testing_support::eventually;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LiveMeetingE2E : public MeetingE2E {
 protected:
  // The live meeting of the recording `id`, once its start has answered (the program writes its id into the
  // recording's metadata).
  std::string live_meeting_of(const std::string& id) {
    std::string live;
    EXPECT_TRUE(eventually([&] {
      const auto m = meta(id);
      if (m && m->remote_transcript_id) live = *m->remote_transcript_id;
      return !live.empty();
    }));
    return live;
  }
};

TEST_F(LiveMeetingE2E, StreamsTheRecordingShowsTheTurnsAndFinalizesWithTheBackup) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(true);
  const auto events = open_event_stream();
  const std::string id = start_meeting("Live review");
  const std::string live = live_meeting_of(id);
  ASSERT_FALSE(live.empty());
  speak();
  const auto frames = [&](LiveWsFrame::Kind kind) {
    const auto connections = cloud_->live_ws_connections(live);
    return connections.empty() ? std::vector<LiveWsFrame>{} : connections.front().frames_of(kind);
  };
  ASSERT_TRUE(eventually([&] { return !frames(LiveWsFrame::Kind::kBinary).empty(); })) << output("app.txt");

  // A turn of the service reaches the pages as the live transcript.
  cloud_->push_live_event(
      live, {{"type", "turn"}, {"turn", {{"text", " Let us review the roadmap "}, {"start", 0.5}, {"end", 2.5}}}});
  const json transcript = e2e::next_event(
      *events, "live_transcript", [](const json& t) { return t.value("text", "") == "Let us review the roadmap"; });
  EXPECT_EQ(transcript["id"], live);
  EXPECT_EQ(transcript["segments"][0]["speaker"], "A");

  // The backup loop stages the growing WAV in a streaming upload.
  std::string upload;
  ASSERT_TRUE(eventually(
      [&] {
        const auto m = meta(id);
        if (m && m->staged_upload_id && m->staged_chunk_index >= 1) upload = *m->staged_upload_id;
        return !upload.empty();
      },
      20s));
  ASSERT_TRUE(cloud_->upload_session(upload)->streaming);

  // The finalize's answer is held: meanwhile the spool WAV is still there to compare with what the service got.
  const std::string finalize_path = "/api/meetings/live/" + live + "/finalize";
  FakeReply held = FakeReply::json(200, {{"transcript", {{"id", live}, {"title", "Live review"}, {"text", "Done"}}}});
  held.head_gate = std::make_shared<fake_cloud::ReplyGate>();  // the WAV goes once the answer is in
  cloud_->override_next("POST", finalize_path, held);
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);
  ASSERT_TRUE(eventually([&] { return !cloud_->requests_to(finalize_path).empty(); }, kUploadWait))
      << output("app.txt");
  const std::string wav = files::read_all(wav_path(id)).value_or("");
  held.head_gate->open = true;
  const auto session = cloud_->upload_session(upload);
  ASSERT_TRUE(session && session->completed);
  EXPECT_EQ(session->assembled.size(), wav.size());
  EXPECT_TRUE(session->assembled == wav) << "the backup's file differs from the recording";
  EXPECT_EQ(json::parse(cloud_->requests_to(finalize_path)[0].body)["uploadId"], upload);

  // The stream carried the recording's own audio, in order, then the stop; the service's "stopped" closed it.
  std::string streamed;
  for (const auto& frame : frames(LiveWsFrame::Kind::kBinary)) streamed += frame.data;
  ASSERT_GE(wav.size(), 44u + streamed.size());
  EXPECT_TRUE(streamed == wav.substr(44, streamed.size()));
  const auto texts = frames(LiveWsFrame::Kind::kText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(json::parse(texts[0].data), (json{{"type", "stop"}}));
  EXPECT_TRUE(cloud_->live_ws_connections(live).front().ended);

  const json finalized = e2e::next_event(*events, "meeting_finalized", [](const json&) { return true; });
  EXPECT_EQ(finalized["transcriptId"], live);
  EXPECT_TRUE(eventually([&] { return uploaded(id); }));
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(cloud_->requests_to("/api/transcribe").empty()) << "the live meeting was finalized, not uploaded again";
}

TEST_F(LiveMeetingE2E, ARefusedWebSocketFallsBackToRestChunksAfterFifteenSecondsWithoutProgress) {
  ORVIT_REQUIRE_PULSE_SERVER();
  cloud_->override_next("GET", "/api/meetings/live/{}/stream", FakeReply::json(403, {{"error", "Forbidden"}}), -1);
  launch(true);
  const auto started_at = std::chrono::steady_clock::now();
  const std::string id = start_meeting("No socket");
  const std::string live = live_meeting_of(id);
  ASSERT_FALSE(live.empty());
  speak();
  const auto appends = [&] {
    const auto meeting = cloud_->live_meeting(live);
    return meeting ? meeting->appends : std::vector<fake_cloud::LiveAppendView>{};
  };
  ASSERT_TRUE(eventually([&] { return !appends().empty(); }, 40s)) << output("app.txt");
  // A lower bound of the protocol, not a speed: the loop waits 15 s without progress before it takes over.
  EXPECT_GE(std::chrono::steady_clock::now() - started_at, 15s);
  const auto first = appends().front();
  EXPECT_NE(first.query.find("chunkIndex=0"), std::string::npos) << first.query;
  EXPECT_GE(first.body.size(), 44u + 384'000u);  // at least 6 s of audio
  EXPECT_TRUE(cloud_->live_ws_connections(live).empty());
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);
  EXPECT_TRUE(eventually([&] { return uploaded(id); }, kUploadWait));
}

TEST_F(LiveMeetingE2E, AnAutoRecordedCallStartsByItselfAndStopsTwentyTicksAfterItEnds) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(true, "app.txt", {{"callDetectionMode", "auto_record"}, {"detectionConfirmMs", 500}});
  // A program the call detection does not know, recording the microphone: a voice note that becomes a meeting.
  auto recorder = std::make_unique<audio::testing::BackgroundProgram>(std::vector<std::string>{
      "env", "PULSE_PROP=application.process.binary=orvit-e2e-recorder", "pacat", "--record", "/dev/null"});
  ASSERT_TRUE(recorder->started());
  std::string id;
  ASSERT_TRUE(eventually(
      [&] {
        const json meeting = state()["activeMeeting"];
        if (meeting.is_object()) id = meeting.value("sessionId", "");
        return !id.empty();
      },
      20s))
      << state().dump() << output("app.txt");
  EXPECT_TRUE(meta(id).has_value());
  recorder.reset();  // the call ends
  // 20 ticks of 1.25 s without the call, then the stop and the upload.
  ASSERT_TRUE(eventually([&] { return state()["activeMeeting"].is_null(); }, 60s)) << output("app.txt");
  EXPECT_TRUE(eventually([&] { return uploaded(id); }, kUploadWait)) << output("app.txt");
}

// A sound server of the test's own, so that it can be killed and started again.
class OwnSoundServer {
 public:
  explicit OwnSoundServer(fs::path dir) : dir_(std::move(dir)) {}
  ~OwnSoundServer() { stop(); }
  // The PULSE_SERVER value; empty when the daemon did not start.
  std::string start() {
    return audio::testing::trim_line(
        audio::testing::program_output({ORVIT_PULSE_DAEMON_SCRIPT, "start", dir_.string()}).value_or(""));
  }
  void stop() { (void)audio::testing::run_program({ORVIT_PULSE_DAEMON_SCRIPT, "stop", dir_.string()}); }

 private:
  fs::path dir_;
};

// While the server is away the status line says the recording is interrupted (on every tick); when it is back,
// "Recording resumed" replaces it and the time without audio is in the file as silence, so the recording's length
// follows the meeting's time.
TEST_F(LiveMeetingE2E, ARecordingGoesOnWhenTheSoundServerComesBack) {
  ORVIT_REQUIRE_PULSE_SERVER();
  OwnSoundServer server(dir_ / "own-pulse");
  const std::string address = server.start();
  ASSERT_FALSE(address.empty());
  launch(false, "app.txt", json::object(), {"PULSE_SERVER=" + address});
  const std::string id = start_meeting("Server restart");
  ASSERT_FALSE(id.empty());
  const auto started_at = std::chrono::steady_clock::now();  // the capture runs from the start's answer on
  ASSERT_TRUE(eventually([&] { return wav_size(id) > 44 + 64'000; })) << output("app.txt");
  EXPECT_EQ(state()["noMicWarning"], false);

  server.stop();
  EXPECT_TRUE(eventually([&] { return state()["noMicWarning"] == true; })) << output("app.txt");
  EXPECT_TRUE(eventually([&] { return status().starts_with("Recording interrupted: "); })) << status();
  const auto down_until = std::chrono::steady_clock::now() + 4s;  // the server stays away a while
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() >= down_until; }, 10s));
  EXPECT_TRUE(status().starts_with("Recording interrupted: ")) << status();
  const auto size_while_down = wav_size(id);

  ASSERT_EQ(server.start(), address);
  EXPECT_TRUE(eventually([&] { return wav_size(id) > size_while_down + 64'000; }, 30s)) << output("app.txt");
  EXPECT_TRUE(eventually([&] { return state()["noMicWarning"] == false; }));
  EXPECT_TRUE(eventually([&] { return status() == "Recording resumed"; })) << status();
  EXPECT_EQ(state()["activeMeeting"]["sessionId"], id);
  const double elapsed_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);

  ASSERT_TRUE(eventually([&] { return meta(id) && meta(id)->status == SpoolStatus::kPendingUpload; }));
  EXPECT_GE(meta(id)->audio_gap_ms, 4'000u);
  const double wav_secs = static_cast<double>(wav_size(id) - 44) / 64'000.0;
  EXPECT_NEAR(wav_secs, elapsed_secs, 0.5) << output("app.txt");
  // The failed reopens of the streak are logged once, not on every tick.
  const std::string log = output("app.txt");
  std::size_t unavailable = 0;
  for (std::size_t at = log.find("System audio unavailable"); at != std::string::npos;
       at = log.find("System audio unavailable", at + 1)) {
    ++unavailable;
  }
  EXPECT_LE(unavailable, 1u) << log;
}

}  // namespace
}  // namespace orvit
