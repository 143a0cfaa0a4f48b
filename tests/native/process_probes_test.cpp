// The /proc probes (companion processes, a camera held open and how the camera watch follows it) with children of
// the test, and the alias table.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/process_table.hpp"
#include "native/linux/camera_watch.hpp"
#include "native/linux/linux_probes.hpp"
#include "native/linux/probe_aliases.hpp"
#include "orvit_native.h"
#include "tests/native/test_process.hpp"

namespace orvit::native_linux {
namespace {

using native_test::ChildProcess;
using native_test::environment_with;
using native_test::eventually;
using native_test::TempDir;
namespace fs = std::filesystem;

// A copy of `sleep` under another name, so its children show that name as comm and executable.
std::string renamed_sleep(const TempDir& dir, const std::string& name) {
  const std::string path = dir.path() + "/" + name;
  fs::copy_file("/bin/sleep", path);
  return path;
}

std::string take(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  orvit_macos_free_cstring(text);
  return out;
}

bool companions_are(const std::vector<std::string>& expected) {
  const auto parsed = parse_json_strict(take(orvit_macos_query_companion_call_processes_json()));
  return parsed && *parsed == json(expected);
}

TEST(CompanionProbe, ReportsEachCompanionNameOnce) {
  TempDir dir;
  ASSERT_TRUE(companions_are({})) << "a companion process runs on this machine";
  const std::string zoom_host = renamed_sleep(dir, "ZoomCptHost");
  const std::string webex = renamed_sleep(dir, "ATMGR");
  const std::string other = renamed_sleep(dir, "CptHostess");
  ChildProcess first({zoom_host, "30"}, environment_with({}));
  ChildProcess second({zoom_host, "30"}, environment_with({}));
  ChildProcess third({webex, "30"}, environment_with({}));
  ChildProcess fourth({other, "30"}, environment_with({}));
  EXPECT_TRUE(eventually([] { return companions_are({"ATMGR", "ZoomCptHost"}); }));
}

class CameraProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.dev_dir = dir_.path() + "/dev";
    paths_.sysfs_dir = dir_.path() + "/sys";
    node_ = dir_.write("dev/video0", "");
    dir_.write("sys/video0/name", "Integrated Camera: Integrated C\n");
  }
  // `tail -f` keeps the node open for as long as it runs.
  ChildProcess hold_node() { return ChildProcess({"/usr/bin/tail", "-f", node_}, environment_with({})); }

  TempDir dir_;
  CameraPaths paths_;
  std::string node_;
  proc::ProcessTable table_;
};

TEST_F(CameraProbe, FollowsOpensAndClosesOfTheNodeAndAnswersFromMemoryBetweenThem) {
  CameraWatch watch(paths_);
  EXPECT_FALSE(watch.answers_at_once()) << "the first answer needs a look";
  EXPECT_FALSE(watch.in_use(table_));
  const std::size_t first_looks = watch.looks();
  EXPECT_TRUE(watch.answers_at_once());
  EXPECT_FALSE(watch.in_use(table_));
  EXPECT_EQ(watch.looks(), first_looks) << "nothing happened, yet /proc was walked again";

  ChildProcess holder = hold_node();
  ASSERT_TRUE(holder.started());
  // The open waits as an event: the next answer needs a look, and says so.
  EXPECT_TRUE(eventually([&] { return !watch.answers_at_once(); }));
  EXPECT_TRUE(eventually([&] { return watch.in_use(table_); }));
  holder.send_signal(SIGKILL);
  holder.wait();
  EXPECT_TRUE(eventually([&] { return !watch.in_use(table_); }));
}

TEST_F(CameraProbe, ADescriptorInheritedWithoutAnOpenIsFoundByTheRefresh) {
  CameraWatch watch(paths_, std::chrono::milliseconds(300));
  // The test's own descriptor: its open raises an event, but this process never counts.
  const int own = ::open(node_.c_str(), O_RDONLY);
  ASSERT_GE(own, 0);
  EXPECT_FALSE(watch.in_use(table_));
  EXPECT_FALSE(watch.in_use(table_));
  // The child inherits the descriptor through fork and exec: no open, no event.
  ChildProcess heir({"/bin/sleep", "30"}, environment_with({}));
  ::close(own);  // a close still open in the child raises no event either
  ASSERT_TRUE(heir.started());
  EXPECT_TRUE(eventually([&] { return watch.in_use(table_); }));
}

// The kernel reports an open before the descriptor shows in /proc: the look that the event brought may find no
// holder yet, so the next call looks once more. A /proc of the test's own shows the holder only after that look.
TEST_F(CameraProbe, AnOpenIsLookedForOnceMoreAfterTheLookItsEventBrought) {
  dir_.write("proc/4242/comm", "cheese\n");
  fs::create_directories(dir_.path() + "/proc/4242/fd");
  proc::ProcessTable table(dir_.path() + "/proc");
  CameraWatch watch(paths_, std::chrono::hours(1));  // no refresh comes to the rescue
  EXPECT_FALSE(watch.in_use(table));
  const int own = ::open(node_.c_str(), O_RDONLY);  // the open event; this process never counts
  ASSERT_GE(own, 0);
  EXPECT_FALSE(watch.in_use(table));
  fs::create_symlink(node_, dir_.path() + "/proc/4242/fd/7");
  EXPECT_TRUE(watch.in_use(table));
  ::close(own);
}

TEST_F(CameraProbe, ANodePluggedInIsWatchedAndVirtualCamerasDoNotCount) {
  std::filesystem::remove(node_);
  CameraWatch watch(paths_);
  EXPECT_FALSE(watch.in_use(table_));
  const std::size_t looks = watch.looks();
  EXPECT_FALSE(watch.in_use(table_));
  EXPECT_EQ(watch.looks(), looks) << "without a node there is nothing to refresh";

  dir_.write("dev/video0", "");  // plugged in
  ChildProcess holder = hold_node();
  ASSERT_TRUE(holder.started());
  EXPECT_TRUE(eventually([&] { return watch.in_use(table_); }));

  // The same node held the same way, named as a streaming-software or loopback camera, from a fresh start.
  dir_.write("sys/video0/name", "OBS Virtual Camera\n");
  EXPECT_FALSE(CameraWatch(paths_).in_use(table_));
  dir_.write("sys/video0/name", "v4l2 loopback VIRTUAL\n");
  EXPECT_FALSE(CameraWatch(paths_).in_use(table_));
  EXPECT_FALSE(CameraWatch({dir_.path() + "/missing", paths_.sysfs_dir}).in_use(table_));
}

TEST(ProbeAliases, MapLinuxNamesToTheIdentitiesCallDetectionKnows) {
  struct Case {
    std::string name;
    std::string bundle;
    std::string process;
  };
  const std::vector<Case> cases = {
      {"zoom", "us.zoom.xos", "zoom.us"},
      {"/opt/zoom/zoom", "us.zoom.xos", "zoom.us"},
      {"us.zoom.Zoom.desktop", "us.zoom.xos", "zoom.us"},
      {"teams-for-linux", "com.microsoft.teams2", "Microsoft Teams"},
      {"Slack", "com.tinyspeck.slackmacgap", "Slack"},
      {"com.slack.Slack", "com.tinyspeck.slackmacgap", "Slack"},
      {"Discord", "com.hnc.Discord", "Discord"},
      {"telegram-desktop", "ru.keepcoder.Telegram", "Telegram"},
      {"TelegramDesktop", "ru.keepcoder.Telegram", "Telegram"},
      {"CiscoCollabHost", "Cisco-Systems.Spark", "Webex"},
      {"webex", "Cisco-Systems.Spark", "Webex"},
      {"google-chrome", "com.google.Chrome", "Google Chrome"},
      {"chrome", "com.google.Chrome", "Google Chrome"},
      {"Chromium", "com.google.Chrome", "Chromium"},
      {"chromium-browser", "com.google.Chrome", "Chromium"},
      {"firefox-esr", "org.mozilla.firefox", "Firefox"},
      {"firefox", "org.mozilla.firefox", "Firefox"},
      {"msedge", "com.microsoft.edgemac", "Microsoft Edge"},
      {"microsoft-edge", "com.microsoft.edgemac", "Microsoft Edge"},
      {"brave-browser", "com.brave.Browser", "Brave Browser"},
  };
  for (const auto& c : cases) {
    const auto alias = alias_for(c.name);
    ASSERT_TRUE(alias.has_value()) << c.name;
    EXPECT_EQ(alias->bundle_id, c.bundle) << c.name;
    EXPECT_EQ(alias->process_name, c.process) << c.name;
  }
  for (const char* unknown : {"", "zoomer", "slack-term", "bash", "obs"}) EXPECT_FALSE(alias_for(unknown)) << unknown;

  for (const char* tool : {"pipewire", "wireplumber", "pulseaudio", "pavucontrol", "pwvucontrol",
                           "gnome-control-center", "systemsettings", "easyeffects", "speech-dispatcher", "sd_espeak-ng",
                           "orca", "/usr/bin/PAVUCONTROL", "org.PulseAudio.pavucontrol"}) {
    EXPECT_TRUE(is_sound_tool(tool)) << tool;
  }
  for (const char* app : {"zoom", "firefox-esr", "obs", "audacity"}) EXPECT_FALSE(is_sound_tool(app)) << app;
}

}  // namespace
}  // namespace orvit::native_linux
