#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "common/files.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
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

TEST_F(AtomicReplace, DirectWriteLeavesAnExistingFileOwnerOnly) {
  // A file left with a wider mode (a restored backup, an older build) must not keep it once a secret goes in.
  const fs::path target = dir_ / "instance.json";
  ASSERT_TRUE(files::write_private(target, "old record that is longer"));
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(files::write_private(target, "token"));
  EXPECT_EQ(*files::read_all(target), "token");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
