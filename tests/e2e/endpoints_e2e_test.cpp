// The meeting endpoints on the real binary, headless, with a private temporary directory and downloads folder:
// every one of their method-and-path pairs answers, a spool recording plays with byte ranges, and two saves of
// one transcript from the fake cloud land under numbered names.

#include <gtest/gtest.h>

#include <fstream>

#include "fake_cloud/fake_cloud_server.hpp"
#include "localui/raw_http.hpp"
#include "tests/support/real_binary/real_binary.hpp"

namespace orvit {
namespace {

using e2e::Launch;
using e2e::RealBinary;
using testing::http_request;
using testing::raw_request;
namespace fs = std::filesystem;

constexpr const char* kSession = "mtg_0123456789ab";

std::string wav_of(std::size_t total) {
  std::string bytes(total, '\0');
  for (std::size_t i = 44; i < total; ++i) bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

class MeetingEndpointsE2E : public RealBinary {
 protected:
  void SetUp() override {
    RealBinary::SetUp();
    fs::create_directories(dir_ / "spool");
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "Downloads");
  }

  // A stopped recording left in the spool before the start.
  void place_pending_session(std::size_t wav_bytes) {
    std::ofstream(dir_ / "spool" / (std::string(kSession) + ".wav"), std::ios::binary) << wav_of(wav_bytes);
    std::ofstream(dir_ / "spool" / (std::string(kSession) + ".meta.json"))
        << R"({"sessionId":")" << kSession
        << R"(","title":"Standup","providerName":"Zoom","createdAt":"2026-01-01T00:00:00+00:00",)"
           R"("updatedAt":"2026-01-01T00:00:00+00:00","sampleRateHz":16000,"channels":2,"status":"pending_upload",)"
           R"("retryCount":0,"lastError":null,"remoteTranscriptId":null,"liveNotes":"","stagedUploadId":null,)"
           R"("stagedByteCursor":0,"stagedChunkIndex":0})";
  }
  void sign_in_to(const std::string& server_url) {
    const json config{{"serverUrl", server_url}, {"sessionToken", fake_cloud::FakeCloudServer::kTestToken}};
    ASSERT_TRUE(files::replace_atomically(dir_ / "config.json", dump_pretty(config), "config"));
  }
  // Starts the binary and reads its port and token.
  void start() {
    launch_ = std::make_unique<Launch>(
        dir_, std::vector<std::string>{}, dir_ / "out.txt", std::vector<std::string>{},
        std::vector<std::string>{"TMPDIR=" + (dir_ / "tmp").string(),
                                 "ORVIT_DESKTOP_DOWNLOADS_DIR=" + (dir_ / "Downloads").string()});
    ASSERT_TRUE(wait_for_instance(launch_->pid())) << output("out.txt");
    const json record = instance_record();
    port_ = record.value("port", std::uint16_t{0});
    token_ = record.value("uiToken", std::string());
  }
  std::string token_header() const { return "x-orvit-desktop-token: " + token_ + "\r\n"; }
  testing::RawResponse send(std::string_view method, const std::string& target, std::string extra = "",
                            std::string body = "") {
    return raw_request(port_, http_request(port_, method, target, token_header() + extra, body));
  }

  std::unique_ptr<Launch> launch_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(MeetingEndpointsE2E, EveryMeetingRouteAnswersSignedOut) {
  place_pending_session(1000);
  start();
  const std::string json_type = "Content-Type: application/json\r\n";
  struct Pair {
    const char* method;
    std::string target;
    std::string extra;
    std::string body;
  };
  const std::string id = "t_1";
  const std::vector<Pair> pairs = {
      {"POST", "/local-api/spool/discard-all", "", "{}"},
      {"POST", "/local-api/spool/" + std::string(kSession) + "/retry", "", ""},
      {"GET", "/local-api/spool/" + std::string(kSession) + "/audio", "", ""},
      {"DELETE", "/local-api/spool/" + std::string(kSession), "", ""},
      {"POST", "/local-api/upload-file", "Content-Type: multipart/form-data; boundary=b\r\n", "--b--\r\n"},
      {"GET", "/local-api/transcripts", "", ""},
      {"GET", "/local-api/transcripts/" + id, "", ""},
      {"PATCH", "/local-api/transcripts/" + id, json_type, "{}"},
      {"DELETE", "/local-api/transcripts/" + id, "", ""},
      {"PATCH", "/local/transcripts/" + id, json_type, "{}"},
      {"POST", "/local-api/transcripts/" + id + "/insights", "", ""},
      {"POST", "/local-api/transcripts/" + id + "/translate", "", ""},
      {"POST", "/local-api/transcripts/" + id + "/upgrade-ultimate", "", ""},
      {"GET", "/local-api/transcripts/" + id + "/export", "", ""},
      {"POST", "/local-api/transcripts/" + id + "/export", "", ""},
      {"GET", "/local-api/transcripts/" + id + "/audio", "", ""},
      {"POST", "/local/transcripts/" + id + "/ask", json_type, R"({"question":"q"})"},
      {"POST", "/local-api/transcripts/" + id + "/ask", json_type, R"({"question":"q"})"},
      {"POST", "/local/transcripts/" + id + "/share-to-org", json_type, "{}"},
      {"POST", "/local-api/transcripts/" + id + "/share-to-org", json_type, "{}"},
      {"POST", "/local/transcripts/" + id + "/share", "", ""},
      {"POST", "/local-api/transcripts/" + id + "/share", "", ""},
      {"POST", "/local-api/glossary", json_type, R"({"term":"x"})"},
      {"DELETE", "/local-api/glossary/g_1", "", ""},
  };
  ASSERT_EQ(pairs.size(), 24u);
  for (const auto& p : pairs) {
    const auto res = send(p.method, p.target, p.extra, p.body);
    const std::string name = std::string(p.method) + " " + p.target;
    EXPECT_TRUE(res.status != 403 && res.status != 404 && res.status != 405 && res.status < 503)
        << name << ": " << res.status;
  }
  // Signed out, the import is refused before its body and the list is empty.
  EXPECT_EQ(
      send("POST", "/local-api/upload-file", "Content-Type: multipart/form-data; boundary=b\r\n", "--b--\r\n").status,
      401);
  EXPECT_EQ(send("GET", "/local-api/transcripts").body, "[]");
}

// Uploads that never send their body, without the token, more of them than the server keeps connections for: each
// is refused at once, so a request of the pages is answered while they all stay open.
TEST_F(MeetingEndpointsE2E, StalledUploadsWithoutTheTokenDoNotLockThePagesOut) {
  start();
  std::vector<std::unique_ptr<testing::RawConnection>> stalled;
  for (int i = 0; i < 40; ++i) {
    auto c = std::make_unique<testing::RawConnection>(port_);
    ASSERT_TRUE(c->send("POST /local-api/upload-file HTTP/1.1\r\n" + testing::host_line(port_) +
                        "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 104857600\r\n\r\n"));
    stalled.push_back(std::move(c));
  }
  // Well under the body time the stalled uploads would be given (half a minute and more).
  constexpr std::chrono::seconds kPrompt{5};
  testing::RawConnection state(port_);
  state.set_read_timeout(kPrompt);
  ASSERT_TRUE(state.send(http_request(port_, "GET", "/local-api/state", token_header())));
  EXPECT_EQ(state.read_response().status, 200);
  for (auto& c : stalled) {
    c->set_read_timeout(kPrompt);
    EXPECT_EQ(c->read_response().status, 403);
  }
}

TEST_F(MeetingEndpointsE2E, APendingRecordingPlaysWithByteRanges) {
  place_pending_session(10'044);
  start();
  const auto res = send("GET", "/local-api/spool/" + std::string(kSession) + "/audio", "Range: bytes=100-199\r\n");
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.headers.at("content-range"), "bytes 100-199/10044");
  EXPECT_EQ(res.headers.at("content-type"), "audio/wav");
  EXPECT_EQ(res.body, wav_of(10'044).substr(100, 100));
  // The token may come in the query instead, as an audio element sends it.
  const auto by_query = raw_request(
      port_, http_request(port_, "GET", "/local-api/spool/" + std::string(kSession) + "/audio?token=" + token_));
  EXPECT_EQ(by_query.status, 200);
  EXPECT_EQ(by_query.body.size(), 10'044u);
}

TEST_F(MeetingEndpointsE2E, TwoSavesOfOneTranscriptGetNumberedNames) {
  auto cloud = fake_cloud::FakeCloudServer::start();
  sign_in_to(cloud->url());
  start();
  const std::string json_type = "Content-Type: application/json\r\n";
  for (const char* expected : {"Weekly sync.txt", "Weekly sync (1).txt"}) {
    const auto res = send("POST", "/local-api/transcripts/t_1/export", json_type, R"({"title":"Weekly sync"})");
    ASSERT_EQ(res.status, 200) << res.body;
    const json saved = json::parse(res.body);
    EXPECT_EQ(saved["filename"], expected);
    EXPECT_EQ(saved["savedPath"], (dir_ / "Downloads" / expected).string());
  }
  EXPECT_EQ(files::read_all(dir_ / "Downloads" / "Weekly sync (1).txt").value_or(""),
            "Weekly sync\n\nAlice: Let's start with the roadmap.\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(MeetingEndpointsE2E, CurlImportsAFileThatReachesTheCloudByteExact) {
  auto cloud = fake_cloud::FakeCloudServer::start();
  sign_in_to(cloud->url());
  start();
  const std::string wav = wav_of(300'000);
  std::ofstream(dir_ / "meeting.wav", std::ios::binary) << wav;
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  const int exit_status = e2e::run_to_end(
      {"curl", "-sS", "-o", (dir_ / "answer.json").string(), "-w", "%{http_code}", "-H", "Host: " + address, "-H",
       "x-orvit-desktop-token: " + token_, "-F", "file=@" + (dir_ / "meeting.wav").string() + ";type=audio/wav", "-F",
       "title=Curl import", "http://" + address + "/local-api/upload-file"},
      dir_ / "curl.txt");
  EXPECT_EQ(exit_status, 0) << output("curl.txt");
  EXPECT_EQ(output("curl.txt"), "200") << output("answer.json");
  const json answer = json::parse(files::read_all(dir_ / "answer.json").value_or("{}"));
  EXPECT_EQ(answer["title"], "Curl import");
  const auto sent = cloud->requests_to("/api/transcribe");
  ASSERT_EQ(sent.size(), 1u);
  bool found = false;
  for (const auto& part : fake_cloud::parse_multipart(sent[0])) {
    if (part.name != "audio") continue;
    found = true;
    EXPECT_TRUE(part.data == wav) << part.data.size();
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(testing_support::eventually([&] { return fs::is_empty(dir_ / "tmp"); }));
}

}  // namespace
}  // namespace orvit
