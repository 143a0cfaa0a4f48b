// The meeting lifecycle on the real binary, headless, against the fake cloud (in this process) and the private
// sound server: a signed-in recording is uploaded once and announced, an offline one waits for the sign-in, a
// recording cut by SIGKILL is uploaded after the restart, a refused upload is retried, and a browser sign-in
// comes back through the fake's redirect.

#include <gtest/gtest.h>

#include <string>

#include "audio/spool_meta.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "localui/raw_http.hpp"
#include "tests/support/fake_cloud/fake_cloud_server.hpp"
#include "tests/support/pulse_test_server/pulse_test_server.hpp"
#include "tests/support/real_binary/real_binary.hpp"

namespace orvit {
namespace {

using audio::testing::BackgroundProgram;
using audio::testing::run_program;
using e2e::Launch;
using e2e::RealBinary;
using fake_cloud::FakeCloudServer;
using fake_cloud::FakeReply;
using testing::http_request;
using testing::raw_request;
using testing_support::eventually;
namespace fs = std::filesystem;

constexpr auto kUploadWait = std::chrono::seconds(40);

class MeetingE2E : public RealBinary {
 protected:
  void SetUp() override {
    RealBinary::SetUp();
    cloud_ = FakeCloudServer::start();
    speech_ = (dir_ / "speech.wav").string();
  }
  void TearDown() override {
    app_.reset();  // the program ends before its data directory goes
    RealBinary::TearDown();
  }

  // Starts the program with the fake cloud as its service, signed in with the fake's token or not.
  void launch(bool signed_in, const char* log = "app.txt") {
    json config = {{"serverUrl", cloud_->url()}, {"stereoDualBusMeetings", false}};
    if (signed_in) config["sessionToken"] = FakeCloudServer::kTestToken;
    if (!fs::exists(dir_ / "config.json") || signed_in) {
      ASSERT_TRUE(files::replace_atomically(dir_ / "config.json", dump_pretty(config), "config"));
    }
    app_.emplace(dir_, std::vector<std::string>{}, dir_ / log);
    ASSERT_TRUE(wait_for_instance(app_->pid())) << output(log);
    const json record = instance_record();
    port_ = record["port"].get<std::uint16_t>();
    header_ = "x-orvit-desktop-token: " + record["uiToken"].get<std::string>() + "\r\n";
  }
  testing::RawResponse post(const std::string& path, const json& body = json::object()) {
    return raw_request(
        port_, http_request(port_, "POST", path, header_ + "Content-Type: application/json\r\n", dump_compact(body)));
  }
  json state() {
    const auto res = raw_request(port_, http_request(port_, "GET", "/local-api/state", header_));
    auto parsed = parse_json_strict(res.body);
    return parsed ? *parsed : json();
  }
  // Starts a meeting and speaks into the virtual microphone; returns the session id.
  std::string record_speech(const std::string& title) {
    const auto started = post("/local-api/meeting/start", {{"title", title}});
    EXPECT_EQ(started.status, 200) << started.body;
    const std::string id = json::parse(started.body)["sessionId"];
    if (!fs::exists(speech_)) {
      EXPECT_EQ(run_program({"espeak-ng", "-w", speech_, "Let us review the roadmap for the next quarter."}), 0);
    }
    BackgroundProgram speech({"paplay", "-d", "orvit_test_mic_feed", speech_});
    EXPECT_EQ(speech.wait(), 0);
    return id;
  }
  std::optional<SpoolSessionMeta> meta(const std::string& id) {
    auto text = files::read_all(dir_ / "spool" / (id + ".meta.json"));
    if (!text) return std::nullopt;
    auto parsed = parse_spool_meta(*text);
    return parsed ? std::optional(*parsed) : std::nullopt;
  }
  bool uploaded(const std::string& id) {
    const auto m = meta(id);
    return m && m->status == SpoolStatus::kUploaded && !fs::exists(dir_ / "spool" / (id + ".wav"));
  }
  std::vector<fake_cloud::RecordedRequest> uploads() { return cloud_->requests_to("/api/transcribe"); }

  std::unique_ptr<FakeCloudServer> cloud_;
  std::optional<Launch> app_;
  std::uint16_t port_ = 0;
  std::string header_;
  std::string speech_;
};

// The "data: " payloads of the event stream's `name` events, read until one satisfies `wanted`.
template <class Pred>
std::string next_event(testing::RawConnection& stream, std::string_view name, Pred wanted) {
  std::string pending;
  const std::string prefix = "event: " + std::string(name) + "\ndata: ";
  for (;;) {
    pending += stream.read_chunk();
    std::size_t end;
    while ((end = pending.find("\n\n")) != std::string::npos) {
      const std::string block = pending.substr(0, end);
      pending.erase(0, end + 2);
      if (block.starts_with(prefix) && wanted(block.substr(prefix.size()))) return block.substr(prefix.size());
    }
  }
}

TEST_F(MeetingE2E, ASignedInRecordingIsUploadedOnceAndAnnounced) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(true);
  testing::RawConnection stream(port_);
  stream.send(http_request(port_, "GET", "/local-api/events", header_));
  ASSERT_EQ(stream.read_head().status, 200);
  const std::string id = record_speech("E2E standup");
  EXPECT_EQ(post("/local-api/meeting/stop").status, 200);
  const std::string finalized = next_event(stream, "meeting_finalized", [](const std::string&) { return true; });
  const json event = json::parse(finalized);
  EXPECT_EQ(event["title"], "E2E standup");
  ASSERT_TRUE(eventually([&] { return uploaded(id); }, kUploadWait)) << output("app.txt");
  EXPECT_EQ(meta(id)->remote_transcript_id, event["transcriptId"]);
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  const auto parts = fake_cloud::parse_multipart(sent[0]);
  const auto audio = std::find_if(parts.begin(), parts.end(), [](const auto& p) { return p.name == "audio"; });
  ASSERT_NE(audio, parts.end());
  const std::string& wav = audio->data;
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

TEST_F(MeetingE2E, ARefusedUploadIsSavedOfflineAndRetried) {
  ORVIT_REQUIRE_PULSE_SERVER();
  launch(true);
  cloud_->override_next("POST", "/api/transcribe", FakeReply::json(503, {{"error", "Service busy"}}));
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
