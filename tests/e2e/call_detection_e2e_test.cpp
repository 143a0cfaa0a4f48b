// The real binary, headless, in ask mode on the private sound server: a program recording under Zoom's name is
// offered as a Zoom call in the state snapshot, and the offer goes when it stops.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "localui/raw_http.hpp"
#include "tests/support/pulse_test_server/pulse_test_server.hpp"
#include "tests/support/real_binary/real_binary.hpp"

namespace orvit {
namespace {

using e2e::Launch;
using e2e::RealBinary;
using testing::http_request;
using testing::raw_request;
using testing_support::eventually;

// pacat recording into /dev/null as the sound server's client "zoom"; ended (and reaped) by stop() or at scope end.
class ZoomRecorder {
 public:
  ZoomRecorder() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("PULSE_PROP=application.process.binary=zoom");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* argv[] = {"/usr/bin/pacat", "--record", "/dev/null", nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) pid_ = -1;
  }
  ~ZoomRecorder() { stop(); }
  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(RealBinary, OffersARecordingZoomClientAsAZoomCallUntilItEnds) {
  ORVIT_REQUIRE_PULSE_SERVER();
  ASSERT_TRUE(files::replace_atomically(dir_ / "config.json", R"({"callDetectionMode": "ask_popup"})", "config"));
  Launch app(dir_, {}, dir_ / "app.txt");
  ASSERT_TRUE(wait_for_instance(app.pid())) << output("app.txt");
  const json record = instance_record();
  const auto port = record["port"].get<std::uint16_t>();
  const std::string header = "x-orvit-desktop-token: " + record["uiToken"].get<std::string>() + "\r\n";
  const auto detected_call = [&] {
    const auto res = raw_request(port, http_request(port, "GET", "/local-api/state", header));
    const auto snapshot = parse_json_strict(res.body);
    return snapshot ? (*snapshot)["detectedCall"] : json("no snapshot: " + res.body);
  };
  EXPECT_TRUE(detected_call().is_null());

  ZoomRecorder zoom;
  ASSERT_TRUE(zoom.started());
  const json expected = {{"signatureKey", "zoom"},
                         {"providerName", "Zoom Meeting"},
                         {"appName", "Zoom"},
                         {"suggestedTitle", "Zoom Meeting"},
                         {"sourceSignal", "coreaudio_process_input"},
                         {"isVoiceNoteCandidate", false}};
  EXPECT_TRUE(eventually([&] { return detected_call() == expected; }, std::chrono::seconds(20)))
      << detected_call().dump() << "\n"
      << output("app.txt");

  zoom.stop();
  EXPECT_TRUE(eventually([&] { return detected_call().is_null(); }, std::chrono::seconds(20)))
      << detected_call().dump();
}

}  // namespace
}  // namespace orvit
