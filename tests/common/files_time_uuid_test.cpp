#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "common/files.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "tests/support/hostile_files/hostile_files.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;

using TempDir = testing_support::TempDirTest;

using AtomicReplace = TempDir;

TEST_F(AtomicReplace, WritesOwnerOnlyAndLeavesNoTemporary) {
  const fs::path target = dir_ / "config.json";
  ASSERT_TRUE(files::replace_atomically(target, "one", "config"));
  ASSERT_TRUE(files::replace_atomically(target, "two", "config"));
  EXPECT_EQ(*files::read_all(target), "two");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicReplace, FailsWithContextWhenTheDirectoryIsMissing) {
  auto st = files::replace_atomically(dir_ / "missing" / "x.json", "x", "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("Failed creating"), std::string::npos);
  EXPECT_EQ(st.error().kind(), ErrorKind::kIo);
}

using ReadAll = TempDir;

// Links, FIFOs, devices, directories and oversized files are refused without following, blocking or loading them;
// a file of another user only by the reader of the user's own files.
TEST_F(ReadAll, RefusesWhatIsNotASmallRegularFile) {
  const std::string valid = "{\"sessionToken\":\"tok\"}";
  const auto& cases = testing_support::hostile_file_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path path = dir_ / ("case-" + std::to_string(i));
    cases[i].place(path, valid);
    const auto own = testing_support::read_without_hanging(path, [path] { return files::read_own_file(path); });
    ASSERT_TRUE(own) << "blocked";
    ASSERT_FALSE(*own);
    EXPECT_EQ(own->error().kind(), ErrorKind::kIo);
    EXPECT_EQ(own->error().message(), "Failed reading " + path.string());
    const auto any = testing_support::read_without_hanging(path, [path] { return files::read_all(path); });
    ASSERT_TRUE(any) << "blocked";
    EXPECT_EQ(any->has_value(), cases[i].foreign_owner);
  }
  EXPECT_FALSE(files::read_all("/dev/zero"));
  EXPECT_FALSE(files::read_all(dir_ / "missing"));
}

TEST_F(ReadAll, CapHoldsAtItsEdgeAlsoForAFileThatReportsNoSize) {
  const fs::path path = dir_ / "f";
  std::ofstream(path, std::ios::binary) << "12345678";
  EXPECT_EQ(files::read_all(path, 8).value_or("refused"), "12345678");
  EXPECT_FALSE(files::read_all(path, 7));
  EXPECT_EQ(files::read_all(path).value_or("refused"), "12345678");

  // A file of exactly the default cap reads; one byte more does not (sparse: no disk space used).
  ASSERT_EQ(::truncate(path.c_str(), files::kMaxReadBytes), 0);
  EXPECT_EQ(files::read_all(path).value_or("").size(), files::kMaxReadBytes);
  ASSERT_EQ(::truncate(path.c_str(), files::kMaxReadBytes + 1), 0);
  EXPECT_FALSE(files::read_all(path));

  // Files under /proc report a size of 0 and still hold bytes: the cap counts what is read.
  ASSERT_GT(files::read_all("/proc/self/status").value_or("").size(), 16u);
  EXPECT_FALSE(files::read_all("/proc/self/status", 16));
}

TEST(Rfc3339, FractionDigitsAreAsFewAsKeepTheValue) {
  using namespace std::chrono;
  const sys_time<nanoseconds> base = sys_days{2026y / December / 16} + 9h + 48min + 4s;
  struct Case {
    nanoseconds extra;
    const char* text;
  };
  for (const Case c :
       {Case{0ns, "2026-12-16T09:48:04+00:00"}, Case{120ms, "2026-12-16T09:48:04.120+00:00"},
        Case{1500us, "2026-12-16T09:48:04.001500+00:00"}, Case{7ns, "2026-12-16T09:48:04.000000007+00:00"}}) {
    EXPECT_EQ(timefmt::rfc3339_utc(time_point_cast<system_clock::duration>(base + c.extra)), c.text);
  }
}

TEST(Uuid, VersionFourForms) {
  const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(uuid::v4_hyphenated(), hyphenated));
  const std::string simple = uuid::v4_simple();
  EXPECT_TRUE(std::regex_match(simple, std::regex("[0-9a-f]{12}4[0-9a-f]{19}")));
  EXPECT_NE(simple, uuid::v4_simple());
}

}  // namespace
}  // namespace orvit
