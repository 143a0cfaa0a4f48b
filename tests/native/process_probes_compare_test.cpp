// The cheaper /proc probes give the answers of the earlier readers (tests/support/reference_probes): on scripted
// /proc trees that hold the cases that tell them apart, and on the machine's own /proc with companion processes and
// a camera holder of the test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process_table.hpp"
#include "native/linux/camera_watch.hpp"
#include "native/linux/linux_probes.hpp"
#include "tests/native/test_process.hpp"
#include "tests/support/reference_probes/reference_probes.hpp"

namespace orvit::native_linux {
namespace {

using native_test::ChildProcess;
using native_test::environment_with;
using native_test::eventually;
using native_test::TempDir;
namespace fs = std::filesystem;

constexpr uid_t kUser = 4242;
constexpr uid_t kOtherUser = 4343;

struct ScriptedProcess {
  pid_t pid;
  std::string comm;                   // as the kernel writes it, without the line feed
  uid_t real_uid;                     // the status file's
  uid_t dir_owner;                    // the /proc/PID directory's
  std::string exe;                    // link target; empty for none (a kernel thread)
  std::vector<std::string> fds = {};  // link targets; "@video0" is the scripted device directory's node
};

// A /proc tree, a device directory and sysfs names for one case.
class ScriptedMachine {
 public:
  explicit ScriptedMachine(const std::vector<ScriptedProcess>& processes) {
    dir_.write("dev/video0", "");
    dir_.write("dev/video1", "");
    dir_.write("dev/null", "");
    dir_.write("sys/video0/name", "Integrated Camera\n");
    dir_.write("sys/video1/name", "OBS Virtual Camera\n");
    for (const auto& p : processes) add(p);
  }
  std::string proc_dir() const { return dir_.path() + "/proc"; }
  CameraPaths camera() const { return {dir_.path() + "/dev", dir_.path() + "/sys"}; }
  std::string node(const std::string& name) const { return dir_.path() + "/dev/" + name; }

  void remove(pid_t pid) { fs::remove_all(dir_.path() + "/proc/" + std::to_string(pid)); }
  // Another process under the pid: a new directory, as /proc gives a new process (a new inode).
  void replace(const ScriptedProcess& p) {
    const std::string dir = dir_.path() + "/proc/" + std::to_string(p.pid);
    fs::rename(dir, dir + ".ended");
    add(p);
    fs::remove_all(dir + ".ended");
  }
  void add(const ScriptedProcess& p) {
    const std::string base = "proc/" + std::to_string(p.pid) + "/";
    dir_.write(base + "comm", p.comm + "\n");
    dir_.write(base + "status", "Name:\t" + p.comm + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" +
                                    std::to_string(p.real_uid) + "\t" + std::to_string(p.dir_owner) + "\t0\t0\n");
    std::string stat = std::to_string(p.pid) + " (" + p.comm + ") S 1";
    for (int field = 5; field <= 21; ++field) stat += " 0";
    dir_.write(base + "stat", stat + " 777 0 0\n");
    fs::create_directories(dir_.path() + "/" + base + "fd");
    fs::remove(dir_.path() + "/" + base + "exe");  // the same process running another program
    if (!p.exe.empty()) fs::create_symlink(p.exe, dir_.path() + "/" + base + "exe");
    for (std::size_t i = 0; i < p.fds.size(); ++i) {
      const std::string& target = p.fds[i];
      fs::create_symlink(target.starts_with("@") ? node(target.substr(1)) : target,
                         dir_.path() + "/" + base + "fd/" + std::to_string(i));
    }
    (void)::chown((dir_.path() + "/" + base).c_str(), p.dir_owner, p.dir_owner);
  }

  TempDir dir_;
};

struct Case {
  const char* name;
  std::vector<ScriptedProcess> processes;
  const char* companions;  // what both readers answer
  bool camera;
};

// The new probes must agree with the old readers on every case; the expected answers pin what both say.
TEST(ProbesAgainstEarlierReaders, ScriptedProc) {
  if (::geteuid() != 0) GTEST_SKIP() << "the /proc directories' owners can only be scripted as root";
  const uid_t me = ::getuid();  // the camera probe's user
  const std::vector<Case> cases = {
      {"nothing", {}, "[]", false},
      {"companions of the user, case ignored, each name once",
       {{17010, "ZoomCptHost", kUser, kUser, "/opt/zoom/ZoomCptHost"},
        {17011, "ZoomCptHost", kUser, kUser, "/opt/zoom/ZoomCptHost"},
        {17012, "ATMGR", kUser, kUser, "/opt/webex/atmgr"},
        {17013, "cpthost", kUser, kUser, "/opt/zoom/cpthost"}},
       R"(["ATMGR","ZoomCptHost","cpthost"])",
       false},
      {"another user's companion, and names that only look alike",
       {{17020, "CptHost", kOtherUser, kOtherUser, "/opt/zoom/CptHost"},
        {17021, "CptHostess", kUser, kUser, "/bin/sleep"},
        {17022, "atmgr2", kUser, kUser, "/bin/sleep"},
        {17023, "CptHost.exe", kUser, kUser, "/usr/bin/wine64-preloader"}},
       "[]",
       false},
      {"the real user decides, not the directory's owner",
       {{17030, "CptHost", kUser, 0, "/opt/zoom/CptHost"}, {17031, "atmgr", kOtherUser, kUser, "/opt/webex/atmgr"}},
       R"(["CptHost"])",
       false},
      {"kernel threads, and a camera held by another process of this user",
       {{17040, "kworker/0:1", 0, 0, ""},
        {17041, "cheese", me, me, "/usr/bin/cheese", {"/dev/null", "@video0"}},
        {17042, "bash", me, me, "/bin/bash", {"@null"}}},
       "[]",
       true},
      {"the camera held only by another user, or only a virtual one",
       {{17050, "cheese", kOtherUser, kOtherUser, "/usr/bin/cheese", {"@video0"}},
        {17051, "obs", me, me, "/usr/bin/obs", {"@video1"}}},
       "[]",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMachine machine(c.processes);
    const std::string proc_dir = machine.proc_dir();
    const CameraPaths camera = machine.camera();
    proc::ProcessTable table(proc_dir);
    const std::string companions = companion_processes_json(table, kUser);
    EXPECT_EQ(companions, reference_probes::companion_processes_json(proc_dir, kUser));
    EXPECT_EQ(companions, c.companions);
    const bool in_use = CameraWatch(camera).in_use(table);
    EXPECT_EQ(in_use, reference_probes::camera_in_use(camera.dev_dir, camera.sysfs_dir, proc_dir));
    EXPECT_EQ(in_use, c.camera);
  }
}

// One table and camera watch kept over a machine whose processes start, end, take over pids and take another name
// as they start another program, as the probes keep theirs from tick to tick.
TEST(ProbesAgainstEarlierReaders, ScriptedProcOverTime) {
  const uid_t me = ::getuid();
  ScriptedMachine machine({{18001, "bash", me, me, "/bin/bash"}, {18002, "zoom", me, me, "/opt/zoom/zoom"}});
  const std::string proc_dir = machine.proc_dir();
  const CameraPaths camera = machine.camera();
  proc::ProcessTable table(proc_dir);
  CameraWatch watch(camera, std::chrono::seconds(0));
  const auto agree = [&](const char* step, const char* companions) {
    SCOPED_TRACE(step);
    table.refresh();
    const std::string answer = companion_processes_json(table, me);
    EXPECT_EQ(answer, reference_probes::companion_processes_json(proc_dir, me));
    EXPECT_EQ(answer, companions);
    EXPECT_EQ(watch.in_use(table), reference_probes::camera_in_use(camera.dev_dir, camera.sysfs_dir, proc_dir));
  };
  agree("at first", "[]");
  machine.add({18003, "zoom", me, me, "/opt/zoom/zoom"});
  agree("a fork of zoom", "[]");
  machine.add({18003, "ZoomCptHost", me, me, "/opt/zoom/ZoomCptHost"});
  agree("the fork runs the companion", R"(["ZoomCptHost"])");
  for (std::size_t i = 0; i < proc::ProcessTable::kYoungListings; ++i) agree("settled", R"(["ZoomCptHost"])");
  machine.remove(18003);
  agree("the companion ended", "[]");
  machine.replace({18001, "atmgr", me, me, "/opt/webex/atmgr"});
  agree("a companion took a settled pid", R"(["atmgr"])");
  machine.replace({18001, "cheese", me, me, "/usr/bin/cheese", {"@video0"}});
  agree("a camera holder took its pid", "[]");
  machine.remove(18001);
  agree("the holder ended", "[]");
  machine.add({18001, "CptHost", me, me, "/opt/zoom/CptHost"});
  agree("gone, then back under the same pid", R"(["CptHost"])");
}

// The machine's own /proc, with whatever else runs on it: companions and a camera holder of the test's user.
TEST(ProbesAgainstEarlierReaders, RealProc) {
  TempDir dir;
  dir.write("dev/video0", "");
  dir.write("sys/video0/name", "Integrated Camera\n");
  const CameraPaths camera{dir.path() + "/dev", dir.path() + "/sys"};
  const std::string zoom_host = dir.path() + "/ZoomCptHost";
  fs::copy_file("/bin/sleep", zoom_host);
  const uid_t me = ::getuid();
  proc::ProcessTable table;
  const auto agree = [&] {
    table.refresh();
    const bool companions_agree =
        companion_processes_json(table, me) == reference_probes::companion_processes_json("/proc", me);
    const bool camera_agrees =
        CameraWatch(camera).in_use(table) == reference_probes::camera_in_use(camera.dev_dir, camera.sysfs_dir, "/proc");
    return companions_agree && camera_agrees;
  };
  // Other processes of the machine come and go between the two readings: a disagreement must not last.
  EXPECT_TRUE(eventually(agree));
  ChildProcess companion({zoom_host, "30"}, environment_with({}));
  ChildProcess holder({"/usr/bin/tail", "-f", camera.dev_dir + "/video0"}, environment_with({}));
  ASSERT_TRUE(companion.started() && holder.started());
  ASSERT_TRUE(eventually([&] {
    table.refresh();
    return CameraWatch(camera).in_use(table) &&
           companion_processes_json(table, me).find("ZoomCptHost") != std::string::npos;
  }));
  EXPECT_TRUE(eventually(agree));
}

}  // namespace
}  // namespace orvit::native_linux
