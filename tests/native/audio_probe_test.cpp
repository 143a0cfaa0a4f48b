// The audio-process probe against the private sound server: streams of child programs tagged through PULSE_PROP
// as the applications call detection knows, and the streams it must leave out.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/pulse/connection.hpp"
#include "audio/pulse/record_stream.hpp"
#include "audio/pulse/stream_clients.hpp"
#include "common/json.hpp"
#include "orvit_native.h"
#include "tests/native/test_process.hpp"
#include "tests/support/pulse_test_server/pulse_test_server.hpp"

namespace orvit {
namespace {

using native_test::ChildProcess;
using native_test::environment_with;
using native_test::TempDir;

// pacat recording into /dev/null or playing /dev/zero, with the given client properties.
ChildProcess pacat(bool record, const std::string& properties, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/pacat", record ? "--record" : "--playback"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(record ? "/dev/null" : "/dev/zero");
  return ChildProcess(argv, environment_with({"PULSE_PROP=" + properties}));
}

json client(pid_t pid, const std::string& bundle, const std::string& name, bool input, bool output) {
  return {
      {"pid", pid}, {"bundleId", bundle}, {"processName", name}, {"runningInput", input}, {"runningOutput", output}};
}

// The probe's answer with its entries ordered by pid.
json audio_clients() {
  char* text = orvit_macos_query_audio_processes_json();
  auto parsed = parse_json_strict(text != nullptr ? text : "");
  orvit_macos_free_cstring(text);
  if (!parsed || !parsed->is_array()) return "unparsable";
  std::vector<json> entries(parsed->begin(), parsed->end());
  std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) { return a["pid"] < b["pid"]; });
  return entries;
}

class AudioProbe : public ::testing::Test {
 protected:
  void SetUp() override { ORVIT_REQUIRE_PULSE_SERVER(); }
};

TEST_F(AudioProbe, NamesTaggedStreamsAsTheApplicationsCallDetectionKnows) {
  TempDir dir;
  ChildProcess zoom = pacat(true, "application.process.binary=zoom");
  ChildProcess firefox = pacat(false, "application.process.binary=firefox-esr");
  // Two streams of one Teams process: one entry with both flags.
  ChildProcess teams_host({"/bin/sleep", "30"}, environment_with({}));
  const std::string teams_tag =
      "application.process.binary=teams-for-linux application.process.id=" + std::to_string(teams_host.pid());
  ChildProcess teams_in = pacat(true, teams_tag);
  ChildProcess teams_out = pacat(false, teams_tag);
  // Unknown to the alias table: its id and binary, never its application name.
  ChildProcess unknown = pacat(true,
                               "application.process.binary=/opt/rec/myrecorder application.id=org.example.Recorder "
                               "application.name=Chromium");
  // A helper two levels below a known application (the shell stays as the parent; timeout ends the player even
  // when this test does not get to).
  const std::string slack = dir.path() + "/slack";
  std::filesystem::copy_file("/bin/dash", slack);
  ChildProcess slack_host({slack, "-c", "/usr/bin/timeout 20 /usr/bin/pacat --playback /dev/zero; true"},
                          environment_with({}));
  pid_t slack_helper = 0;

  const json expected = [&] {
    std::vector<json> entries = {
        client(zoom.pid(), "us.zoom.xos", "zoom.us", true, false),
        client(firefox.pid(), "org.mozilla.firefox", "Firefox", false, true),
        client(teams_host.pid(), "com.microsoft.teams2", "Microsoft Teams", true, true),
        client(unknown.pid(), "org.example.Recorder", "myrecorder", true, false),
    };
    std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) { return a["pid"] < b["pid"]; });
    return json(entries);
  }();
  // The Slack helper's pid is its shell's child: found by its identity.
  const auto matches = [&] {
    json seen = audio_clients();
    if (!seen.is_array()) return false;
    json without_slack = json::array();
    bool slack_seen = false;
    for (const json& entry : seen) {
      if (entry["processName"] == "Slack") {
        slack_seen = entry["bundleId"] == "com.tinyspeck.slackmacgap" && entry["runningOutput"] == true;
        slack_helper = entry["pid"].get<pid_t>();
      } else {
        without_slack.push_back(entry);
      }
    }
    return slack_seen && without_slack == expected;
  };
  EXPECT_TRUE(audio::testing::eventually(matches))
      << audio_clients().dump() << "\nexpected also Slack and " << expected.dump();
  if (slack_helper > 0) ::kill(slack_helper, SIGTERM);  // the player outlives its shell otherwise
}

TEST_F(AudioProbe, LeavesOutMonitorRecordersSoundToolsAndThisProcess) {
  ChildProcess monitor = pacat(true, "application.process.binary=zoom", {"--device=orvit_test_speaker.monitor"});
  ChildProcess mixer = pacat(true, "application.process.binary=pavucontrol");
  ChildProcess speech = pacat(false, "application.process.binary=sd_espeak-ng");
  auto connection = audio::pulse::shared_connection();
  ASSERT_TRUE(connection);
  auto own = audio::pulse::RecordStream::open(
      *connection, {.source_name = "orvit_test_mic", .label = "test"}, [](auto) {}, [](const std::string&) {});
  ASSERT_TRUE(own) << own.error().full_chain();
  ASSERT_TRUE((*own)->start());
  ChildProcess telegram = pacat(true, "application.process.binary=telegram-desktop");
  // Once the server lists every stream, only Telegram's may be reported.
  ASSERT_TRUE(audio::testing::eventually([&] {
    auto streams = audio::pulse::list_client_streams(**connection);
    if (!streams) return false;
    int tagged = 0;
    for (const auto& stream : *streams) {
      const std::string binary = stream.process_binary.value_or("");
      tagged += binary == "zoom" || binary == "pavucontrol" || binary == "sd_espeak-ng" || binary == "telegram-desktop";
    }
    return tagged == 4;
  }));
  EXPECT_EQ(audio_clients(), json::array({client(telegram.pid(), "ru.keepcoder.Telegram", "Telegram", true, false)}));
}

// The call-audio row's answer: the private server's default output has a monitor, so there is system audio to
// record (a server that cannot be reached: LinuxServicesWithoutDisplay).
TEST_F(AudioProbe, SystemAudioIsReadyWhenTheDefaultOutputHasAMonitor) {
  EXPECT_EQ(orvit_macos_system_audio_status(), 1);
}

}  // namespace
}  // namespace orvit
