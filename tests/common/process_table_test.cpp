// The cheap /proc listing on a scripted tree: what one listing holds, the name read once per process (a new
// directory, as the kernel gives a new process, is read again), and the real user id kept per process while its
// start time stays the same.

#include "common/process_table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit::proc {
namespace {

namespace fs = std::filesystem;

class ProcessTableTest : public testing_support::TempDirTest {
 protected:
  void write(const std::string& name, const std::string& content) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << content;
  }
  // A process whose status says `real_uid` and whose stat says it started at `start_time`.
  void process(int pid, const std::string& comm, uid_t real_uid, int start_time) {
    const std::string base = std::to_string(pid) + "/";
    write(base + "comm", comm + "\n");
    write(base + "status", "Name:\t" + comm + "\nUid:\t" + std::to_string(real_uid) + "\t0\t0\t0\nGid:\t0\n");
    std::string stat = std::to_string(pid) + " (" + comm + ") S 1";
    for (int field = 5; field <= 21; ++field) stat += " 0";
    write(base + "stat", stat + " " + std::to_string(start_time) + " 0\n");
  }
  // The pid's directory replaced by a new one (another inode), as /proc shows a new process under a reused pid.
  void replace_process(int pid, const std::string& comm) {
    const fs::path old_dir = dir_ / (std::to_string(pid) + ".old");
    fs::rename(dir_ / std::to_string(pid), old_dir);
    process(pid, comm, 1000, 5);
    fs::remove_all(old_dir);
  }
  std::string name_of(const ProcessTable& table, pid_t pid) {
    for (const ListedProcess& p : table.processes()) {
      if (p.pid == pid) return p.name;
    }
    return "<not listed>";
  }
};

TEST_F(ProcessTableTest, ListsPidDirectoriesWithTheirNameAndOwner) {
  process(12, "zoom", 1000, 5);
  process(3456, "a) b (c", 1000, 5);  // the name is raw bytes, parentheses and blanks included
  write("self/comm", "x\n");
  write("0/comm", "x\n");
  write("12x/comm", "x\n");
  fs::create_directories(dir_ / "77");  // gone: no comm any more
  ProcessTable table(dir_.string());
  table.refresh();
  ASSERT_EQ(table.processes().size(), 2u);
  for (const ListedProcess& p : table.processes()) {
    EXPECT_EQ(table.owner(p.pid), ::getuid());
    EXPECT_TRUE((p.pid == 12 && p.name == "zoom") || (p.pid == 3456 && p.name == "a) b (c")) << p.pid << p.name;
  }
  EXPECT_EQ(table.real_uid(3456), 1000u);
  EXPECT_EQ(table.real_uid(77), std::nullopt);
  EXPECT_EQ(table.owner(78), std::nullopt);
  EXPECT_TRUE(ProcessTable((dir_ / "missing").string()).processes().empty());
}

TEST_F(ProcessTableTest, KeepsTheRealUserWhileTheStartTimeStaysAndReadsItAgainForANewProcess) {
  process(40, "CptHost", 1000, 100);
  ProcessTable table(dir_.string());
  table.refresh();
  EXPECT_EQ(table.real_uid(40), 1000u);
  // The same process: the status file is not read again.
  write("40/status", "Name:\tCptHost\nUid:\t2000\t0\t0\t0\n");
  EXPECT_EQ(table.real_uid(40), 1000u);
  // The pid now belongs to a process started later.
  process(40, "CptHost", 3000, 900);
  EXPECT_EQ(table.real_uid(40), 3000u);
  // Gone from a listing: forgotten, also when its pid and start time come back.
  fs::remove_all(dir_ / "40");
  table.refresh();
  process(40, "CptHost", 4000, 900);
  EXPECT_EQ(table.real_uid(40), 4000u);
}

TEST_F(ProcessTableTest, ReadsANameOnceButAgainForANewProcessUnderTheSamePid) {
  process(50, "bash", 1000, 5);
  process(51, "sleep", 1000, 5);
  ProcessTable table(dir_.string());
  // A process renamed early (a fork that then runs another program) is still followed.
  table.refresh();
  write("51/comm", "CptHost\n");
  table.refresh();
  EXPECT_EQ(name_of(table, 51), "CptHost");
  for (std::size_t i = 0; i < ProcessTable::kYoungListings; ++i) table.refresh();
  // Settled: its name is not read on every listing.
  write("50/comm", "renamed\n");
  table.refresh();
  EXPECT_EQ(name_of(table, 50), "bash");
  // A new process under the same pid is read at once, and a new pid too.
  replace_process(50, "atmgr");
  process(52, "ZoomCptHost", 1000, 5);
  table.refresh();
  EXPECT_EQ(name_of(table, 50), "atmgr");
  EXPECT_EQ(name_of(table, 52), "ZoomCptHost");
  // A late rename of a settled process is seen within one round of rechecks.
  write("51/comm", "renamed\n");
  for (std::size_t i = 0; i < ProcessTable::kRecheckEvery; ++i) table.refresh();
  EXPECT_EQ(name_of(table, 51), "renamed");
  // Gone, then back under its pid: read again.
  fs::remove_all(dir_ / "52");
  table.refresh();
  EXPECT_EQ(name_of(table, 52), "<not listed>");
  process(52, "Discord", 1000, 5);
  table.refresh();
  EXPECT_EQ(name_of(table, 52), "Discord");
}

}  // namespace
}  // namespace orvit::proc
