#pragma once
// The real binary for the meeting tests: headless, its service the fake cloud in the test's own process, recording
// from the private sound server (PULSE_SERVER of the test, unless a launch names another). Speech comes from
// espeak-ng played into the virtual microphone's feed.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "audio/spool_meta.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "localui/raw_http.hpp"
#include "tests/support/fake_cloud/fake_cloud_server.hpp"
#include "tests/support/pulse_test_server/pulse_test_server.hpp"
#include "tests/support/real_binary/real_binary.hpp"

namespace orvit::e2e {

inline constexpr auto kUploadWait = std::chrono::seconds(40);

class MeetingE2E : public RealBinary {
 protected:
  void SetUp() override {
    RealBinary::SetUp();
    cloud_ = fake_cloud::FakeCloudServer::start();
    speech_ = (dir_ / "speech.wav").string();
  }
  void TearDown() override {
    app_.reset();  // the program ends before its data directory goes
    if (spool_mounted_) ::umount2(spool_dir().c_str(), MNT_DETACH);
    RealBinary::TearDown();
  }

  fs::path spool_dir() const { return dir_ / "spool"; }
  // Puts the spool on a 4 MB tmpfs of the test's own, for a disk that fills up. Mounting needs root (the caller
  // skips without it); run inside a private mount namespace, as the test commands do, so that a crash leaves no
  // mount behind.
  void mount_small_spool() {
    fs::create_directories(spool_dir());
    ASSERT_EQ(::mount("tmpfs", spool_dir().c_str(), "tmpfs", 0, "size=4m,mode=0700"), 0) << std::strerror(errno);
    spool_mounted_ = true;
  }
  // Writes zeros to `path` until its file system is full.
  static void fill_up(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(4096, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

  // A meeting whose spool filled up while it recorded: its id, and the instants between which its time began.
  struct MeetingOnAFullSpool {
    std::string id;
    std::chrono::steady_clock::time_point start_sent;
    std::chrono::steady_clock::time_point start_answered;
  };
  // Starts a meeting, lets it write a second of audio, then fills the spool until the program says it is not saving.
  void record_until_the_spool_is_full(const std::string& title, MeetingOnAFullSpool& meeting) {
    meeting.start_sent = std::chrono::steady_clock::now();
    meeting.id = start_meeting(title);
    ASSERT_FALSE(meeting.id.empty());
    meeting.start_answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing_support::eventually([&] { return wav_size(meeting.id) > 44 + 64'000; })) << output("app.txt");
    fill_up(spool_dir() / "filler");
    ASSERT_TRUE(testing_support::eventually([&] { return status().starts_with("Recording is not being saved: "); }))
        << status() << output("app.txt");
  }

  // Starts the program with the fake cloud as its service, signed in with the fake's token or not; `settings`
  // are further keys of its settings file, `env` further "NAME=value" entries of its environment.
  void launch(bool signed_in, const char* log = "app.txt", const json& settings = json::object(),
              std::vector<std::string> env = {}) {
    json config = {{"serverUrl", cloud_->url()}, {"stereoDualBusMeetings", false}};
    config.update(settings);
    if (signed_in) config["sessionToken"] = fake_cloud::FakeCloudServer::kTestToken;
    if (!fs::exists(dir_ / "config.json") || signed_in) {
      ASSERT_TRUE(files::replace_atomically(dir_ / "config.json", dump_pretty(config), "config"));
    }
    app_.emplace(dir_, std::vector<std::string>{}, dir_ / log, std::vector<std::string>{}, std::move(env));
    ASSERT_TRUE(wait_for_instance(app_->pid())) << output(log);
    const json record = instance_record();
    port_ = record["port"].get<std::uint16_t>();
    header_ = "x-orvit-desktop-token: " + record["uiToken"].get<std::string>() + "\r\n";
  }
  testing::RawResponse post(const std::string& path, const json& body = json::object()) {
    return testing::raw_request(
        port_,
        testing::http_request(port_, "POST", path, header_ + "Content-Type: application/json\r\n", dump_compact(body)));
  }
  json state() {
    const auto res = testing::raw_request(port_, testing::http_request(port_, "GET", "/local-api/state", header_));
    auto parsed = parse_json_strict(res.body);
    return parsed ? *parsed : json();
  }
  // The status line's message; empty while there is none.
  std::string status() {
    const json banner = state()["statusBanner"];
    return banner.is_object() && banner["message"].is_string() ? banner["message"].get<std::string>() : "";
  }
  // The program's event stream, its head read.
  std::unique_ptr<testing::RawConnection> open_event_stream() {
    auto stream = std::make_unique<testing::RawConnection>(port_);
    stream->send(testing::http_request(port_, "GET", "/local-api/events", header_));
    EXPECT_EQ(stream->read_head().status, 200);
    return stream;
  }
  // Starts a meeting from the main page; returns its session id.
  std::string start_meeting(const std::string& title) {
    const auto started = post("/local-api/meeting/start", {{"title", title}});
    EXPECT_EQ(started.status, 200) << started.body;
    const json answer = json::parse(started.body);
    return answer["sessionId"].is_string() ? answer["sessionId"].get<std::string>() : std::string();
  }
  // Speaks a sentence of about three seconds into the virtual microphone and waits until it has been played.
  void speak() {
    if (!fs::exists(speech_)) {
      EXPECT_EQ(
          audio::testing::run_program({"espeak-ng", "-w", speech_, "Let us review the roadmap for the next quarter."}),
          0);
    }
    audio::testing::BackgroundProgram speech({"paplay", "-d", "orvit_test_mic_feed", speech_});
    EXPECT_EQ(speech.wait(), 0);
  }
  // Starts a meeting and speaks into it; returns the session id.
  std::string record_speech(const std::string& title) {
    const std::string id = start_meeting(title);
    speak();
    return id;
  }
  fs::path wav_path(const std::string& id) const { return dir_ / "spool" / (id + ".wav"); }
  // The size of the recording's WAV; 0 while there is none.
  std::uintmax_t wav_size(const std::string& id) const {
    std::error_code ec;
    const auto size = fs::file_size(wav_path(id), ec);
    return ec ? 0 : size;
  }
  std::optional<SpoolSessionMeta> meta(const std::string& id) {
    auto text = files::read_all(dir_ / "spool" / (id + ".meta.json"));
    if (!text) return std::nullopt;
    auto parsed = parse_spool_meta(*text);
    return parsed ? std::optional(*parsed) : std::nullopt;
  }
  bool uploaded(const std::string& id) {
    const auto m = meta(id);
    return m && m->status == SpoolStatus::kUploaded && !fs::exists(wav_path(id));
  }
  // The requests that hand the service a whole recording: plain transcriptions and the finalize of live meetings.
  std::vector<fake_cloud::RecordedRequest> uploads() {
    std::vector<fake_cloud::RecordedRequest> out;
    for (auto& request : cloud_->requests()) {
      const bool finalize = request.path.starts_with("/api/meetings/live/") && request.path.ends_with("/finalize");
      if (request.method == "POST" && (request.path == "/api/transcribe" || finalize))
        out.push_back(std::move(request));
    }
    return out;
  }
  // The WAV one of those requests delivered: its "audio" part, or the file its staged upload session assembled.
  std::string delivered_wav(const fake_cloud::RecordedRequest& request) {
    for (const auto& part : fake_cloud::parse_multipart(request)) {
      if (part.name == "audio") return part.data;
    }
    const auto body = parse_json_strict(request.body);
    const auto upload_id = body ? string_member(*body, "uploadId") : std::nullopt;
    const auto session = upload_id ? cloud_->upload_session(*upload_id) : std::nullopt;
    return session ? session->assembled : std::string();
  }

  std::unique_ptr<fake_cloud::FakeCloudServer> cloud_;
  std::optional<Launch> app_;
  std::uint16_t port_ = 0;
  std::string header_;
  std::string speech_;
  bool spool_mounted_ = false;
};

}  // namespace orvit::e2e
