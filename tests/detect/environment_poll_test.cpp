// The environment snapshot from scripted probes: the strict audio-client list, the microphone fallback, and the
// window query's filters, limits and title choice.

#include "detect/environment_poll.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "tests/support/fake_probe/fake_environment_probe.hpp"

namespace orvit {
namespace {

using platform::poll_environment_snapshot;
using testing_support::FakeEnvironmentProbe;
using testing_support::ProbeAnswers;

const std::atomic<bool> kCold{false};
const AudioClientProcess kTelegram{4242, "ru.keepcoder.Telegram", "Telegram", true, false};
constexpr const char* kTelegramObject =
    R"({"pid": 4242, "bundleId": "ru.keepcoder.Telegram", "processName": "Telegram", "runningInput": true,
        "runningOutput": false})";

EnvironmentSnapshot poll(ProbeAnswers answers, const std::atomic<bool>& warm = kCold) {
  FakeEnvironmentProbe probe(std::move(answers));
  return poll_environment_snapshot(probe, warm);
}

std::vector<AudioClientProcess> clients_of(const std::string& json_text) {
  return poll({.audio_processes_json = json_text}).audio_clients;
}

TEST(EnvironmentPoll, ReadsAudioClientsAsObjectsOrFiveValueArrays) {
  EXPECT_EQ(clients_of(std::string("[") + kTelegramObject + "]"), std::vector{kTelegram});
  EXPECT_EQ(clients_of(R"([[4242, "ru.keepcoder.Telegram", "Telegram", true, false],
                           {"runningOutput": true, "extra": [1], "pid": -7, "bundleId": "", "processName": "x",
                            "runningInput": false}])"),
            (std::vector<AudioClientProcess>{kTelegram, {-7, "", "x", false, true}}));
  // Invalid UTF-8 is replaced before parsing, not refused.
  EXPECT_EQ(clients_of("[[1, \"a\xff\", \"b\", true, true]]"),
            (std::vector<AudioClientProcess>{{1, "a\xef\xbf\xbd", "b", true, true}}));
}

TEST(EnvironmentPoll, AnyFaultInTheAudioListGivesAnEmptyList) {
  const std::vector<std::string> faulty = {
      R"([{"pid": 1, "pid": 2, "bundleId": "", "processName": "", "runningInput": true, "runningOutput": true}])",
      "garbage",
      "",
      R"({"pid": 1})",
      R"([{"pid": 1, "bundleId": "", "processName": "", "runningInput": true}])",
      R"([{"pid": "1", "bundleId": "", "processName": "", "runningInput": true, "runningOutput": true}])",
      R"([{"pid": 2147483648, "bundleId": "", "processName": "", "runningInput": true, "runningOutput": true}])",
      R"([{"pid": 1.5, "bundleId": "", "processName": "", "runningInput": true, "runningOutput": true}])",
      R"([{"pid": 1, "bundleId": null, "processName": "", "runningInput": true, "runningOutput": true}])",
      R"([{"pid": 1, "bundleId": "", "processName": "", "runningInput": 1, "runningOutput": true}])",
      R"([[1, "", "", true]])",
      R"([[1, "", "", true, false, 0]])",
      R"([[1, "", "", true, false], 7])",
  };
  for (const auto& text : faulty) EXPECT_TRUE(clients_of(text).empty()) << text;
  EXPECT_TRUE(poll({.audio_processes_json = std::nullopt}).audio_clients.empty());
  EXPECT_EQ(poll({.audio_processes_json = std::string("[") + kTelegramObject + "]"}).microphone_in_use, true);
}

TEST(EnvironmentPoll, CompanionsAreAListOfTextsOrNothing) {
  EXPECT_EQ(poll({.companion_processes_json = R"(["CptHost", "atmgr"])"}).companion_processes,
            (std::vector<std::string>{"CptHost", "atmgr"}));
  EXPECT_TRUE(poll({.companion_processes_json = R"(["CptHost", 3])"}).companion_processes.empty());
  EXPECT_TRUE(poll({.companion_processes_json = std::nullopt}).companion_processes.empty());
}

TEST(EnvironmentPoll, MicrophoneFallbackOnlyWithAnEmptyClientList) {
  struct Case {
    std::string name;
    std::string clients;
    std::string permission;
    bool warm;
    bool expected_mic;
    int default_mic_asks;
  };
  const std::string daemon_input =
      R"([{"pid": 9, "bundleId": "", "processName": "orvit-desktop", "runningInput": true, "runningOutput": false}])";
  const std::string player =
      R"([{"pid": 9, "bundleId": "", "processName": "mpv", "runningInput": false, "runningOutput": true}])";
  const std::vector<Case> cases = {
      {"no clients, no system-audio grant, streams cold", "[]", "needs_permission", false, true, 1},
      {"no clients, the program holds the microphone itself", "[]", "needs_permission", true, false, 0},
      {"no clients, system audio ready", "[]", "ready", false, false, 0},
      {"only the program's own input", daemon_input, "needs_permission", false, false, 0},
      {"a player is listed", player, "needs_permission", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironmentProbe probe(
        {.audio_processes_json = c.clients, .system_audio_permission = c.permission, .default_mic_running = true});
    const std::atomic<bool> warm{c.warm};
    EXPECT_EQ(poll_environment_snapshot(probe, warm).microphone_in_use, c.expected_mic);
    EXPECT_EQ(probe.counts().default_mic, c.default_mic_asks);
  }
}

std::string windows_json(const std::vector<std::pair<json, json>>& windows) {
  json out = json::array();
  for (const auto& [owner, title] : windows) out.push_back({{"owner", owner}, {"title", title}, {"pid", 100}});
  return out.dump();
}

WindowEnvironment windows_of(const std::vector<std::pair<json, json>>& windows) {
  const EnvironmentSnapshot s = poll({.window_list_json = windows_json(windows)});
  return {s.frontmost_application, s.window_title, s.windows};
}

TEST(EnvironmentPoll, WindowListKeepsTwentyFourTitledWindowsButSeesEveryMeetingTitle) {
  std::vector<std::pair<json, json>> windows;
  for (int i = 0; i < 24; ++i) windows.emplace_back("Editor", "Doc " + std::to_string(i));
  windows.emplace_back("Firefox", "Zoom Meeting");
  windows.emplace_back("Firefox", "Google Meet");
  const WindowEnvironment env = windows_of(windows);
  EXPECT_EQ(env.frontmost_application, "Editor");
  EXPECT_EQ(env.windows.size(), 24u);
  EXPECT_EQ(env.windows.back(), (WindowEntry{"Editor", "Doc 23"}));
  EXPECT_EQ(env.window_title, "Zoom Meeting");
}

TEST(EnvironmentPoll, WindowOwnersAndTitlesAreFilteredTrimmedAndBounded) {
  const std::string long_511(511, 'a');
  const std::string long_512(512, 'a');
  const WindowEnvironment env = windows_of({
      {"Orvit Desktop", "Meet - ours"},  // this program's own window
      {"  ", "blank owner"},
      {nullptr, "no owner"},
      {long_512, "owner too long"},
      {"Dock", "Dock"},
      {" Firefox ", nullptr},            // the front window, untitled
      {"Editor", long_512},              // a title too long counts as none
      {"Editor", " " + long_511 + " "},  // the bound applies before trimming
      {"Editor", long_511},
      {"Mail", "  Inbox  "},
  });
  EXPECT_EQ(env.frontmost_application, "Firefox");
  EXPECT_EQ(env.window_title, std::nullopt);  // the first title is none and nothing looks like a meeting
  EXPECT_EQ(env.windows, (std::vector<WindowEntry>{{"Editor", std::string(511, 'a')}, {"Mail", "Inbox"}}));
}

TEST(EnvironmentPoll, WindowTitleChoice) {
  // The first title wins when it is a meeting; else the first meeting title; else the first title.
  EXPECT_EQ(windows_of({{"A", "Zoom Meeting"}, {"B", "Google Meet"}}).window_title, "Zoom Meeting");
  EXPECT_EQ(windows_of({{"A", "Notes"}, {"B", "Google Meet"}}).window_title, "Google Meet");
  EXPECT_EQ(windows_of({{"A", "Notes"}, {"B", "Mail"}}).window_title, "Notes");
  EXPECT_EQ(windows_of({}).frontmost_application, std::nullopt);
  EXPECT_EQ(poll({.window_list_json = R"([{"owner": "A", "title": "T"}, 5])"}).frontmost_application, "A");
  EXPECT_EQ(poll({.window_list_json = "not json"}).windows.size(), 0u);
}

TEST(EnvironmentPoll, CameraAndProbeOrder) {
  FakeEnvironmentProbe probe({.camera_running = true});
  const EnvironmentSnapshot s = poll_environment_snapshot(probe, kCold);
  EXPECT_TRUE(s.camera_in_use);
  const auto counts = probe.counts();
  EXPECT_EQ(counts.audio, 1);
  EXPECT_EQ(counts.windows, 1);
  EXPECT_EQ(counts.camera, 1);
  EXPECT_EQ(counts.companions, 1);
  EXPECT_EQ(counts.permission, 1);  // read only because the client list is empty
}

}  // namespace
}  // namespace orvit
