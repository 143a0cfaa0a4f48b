// The audio-process probe against the private sound server: streams of child programs tagged through PULSE_PROP
// as the applications call detection knows, the streams it must leave out, and the server table it reads, which
// must answer as the server itself does while clients come and go.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "audio/pulse/connection.hpp"
#include "audio/pulse/device_activity.hpp"
#include "audio/pulse/introspect.hpp"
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
      *connection, {.source_name = "orvit_test_mic", .label = "test"}, [](auto, auto) {}, [](const std::string&) {});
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

using StreamRow = std::tuple<bool, bool, bool, std::string, std::string, std::string>;

std::vector<StreamRow> rows(const std::vector<audio::pulse::ClientStream>& streams) {
  std::vector<StreamRow> out;
  for (const auto& s : streams) {
    out.emplace_back(s.playback, s.corked, s.from_monitor, s.process_id.value_or("-"), s.process_binary.value_or("-"),
                     s.application_id.value_or("-"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The private daemon's process, from the pid file beside its socket (PULSE_SERVER is "unix:DIR/native").
pid_t pulse_daemon_pid() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr) return -1;
  std::string path = server;
  if (path.starts_with("unix:")) path.erase(0, 5);
  path = std::filesystem::path(path).parent_path() / "daemon.pid";
  pid_t pid = -1;
  std::ifstream(path) >> pid;
  return pid;
}

// The table's streams and default devices against the server's own answers, as programs start and stop playing
// and recording; each step waits until the table shows the step (its events arrive a moment later).
TEST_F(AudioProbe, TheServerTableAnswersAsTheServerWhileClientsComeAndGo) {
  auto connection = audio::pulse::shared_connection_for_probe();
  ASSERT_TRUE(connection);
  const auto tagged = [](const std::vector<audio::pulse::ClientStream>& streams) {
    return std::count_if(streams.begin(), streams.end(),
                         [](const auto& s) { return s.process_binary.value_or("").starts_with("table-test-"); });
  };
  std::string last;
  const auto agree_with = [&](long expected_tagged) {
    return audio::testing::eventually([&] {
      const auto view = audio::pulse::server_view(**connection, std::chrono::milliseconds(0));
      const auto listed = audio::pulse::list_client_streams(**connection);
      if (!view || !listed) return false;
      const auto monitor = audio::pulse::default_sink_monitor(**connection);
      const auto defaults = audio::pulse::query_server_defaults(**connection);
      const auto source = defaults ? audio::pulse::find_source(**connection, defaults->default_source)
                                   : decltype(audio::pulse::find_source(**connection, "")){};
      const bool source_running = source && source->has_value() && !(*source)->is_monitor && (*source)->running;
      last = "table " + std::to_string(view->streams.size()) + " streams, server " + std::to_string(listed->size());
      return rows(view->streams) == rows(*listed) && tagged(view->streams) == expected_tagged &&
             view->default_sink_monitor == monitor && view->default_source_running == source_running;
    });
  };
  EXPECT_TRUE(agree_with(0)) << last;
  {
    ChildProcess recorder = pacat(true, "application.process.binary=table-test-recorder");
    EXPECT_TRUE(agree_with(1)) << last;
    ChildProcess player = pacat(false, "application.process.binary=table-test-player");
    ChildProcess monitor =
        pacat(true, "application.process.binary=table-test-monitor", {"--device=orvit_test_speaker.monitor"});
    EXPECT_TRUE(agree_with(3)) << last;
    EXPECT_TRUE(audio::testing::eventually([] { return platform::macos_imp::is_default_mic_running_somewhere(); }));
  }
  EXPECT_TRUE(agree_with(0)) << last;
  {
    ChildProcess player = pacat(false, "application.process.binary=table-test-player");
    EXPECT_TRUE(agree_with(1)) << last;
  }
  EXPECT_TRUE(agree_with(0)) << last;
}

// A poll asks nothing of the server: a server that does not answer for a while (stopped) leaves the probe's answer
// as it was, at once, where a question would wait out the time-out and answer nothing.
TEST_F(AudioProbe, APollAsksTheServerNothing) {
  const pid_t daemon = pulse_daemon_pid();
  ASSERT_GT(daemon, 0);
  ChildProcess zoom = pacat(true, "application.process.binary=zoom");
  const json expected = json::array({client(zoom.pid(), "us.zoom.xos", "zoom.us", true, false)});
  ASSERT_TRUE(audio::testing::eventually([&] { return audio_clients() == expected; })) << audio_clients().dump();
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  const bool at_once = audio::pulse::sound_server_probes_answer_at_once();
  const json during = audio_clients();
  ::kill(daemon, SIGCONT);
  EXPECT_TRUE(at_once);
  EXPECT_EQ(during, expected);
}

// The call-audio row's answer: the private server's default output has a monitor, so there is system audio to
// record (a server that cannot be reached: LinuxServicesWithoutDisplay).
TEST_F(AudioProbe, SystemAudioIsReadyWhenTheDefaultOutputHasAMonitor) {
  EXPECT_EQ(orvit_macos_system_audio_status(), 1);
}

}  // namespace
}  // namespace orvit
