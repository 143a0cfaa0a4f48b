#include "runtime/data_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "runtime/config.hpp"
#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit {
namespace {

using testing_support::ScopedEnv;
namespace fs = std::filesystem;
using testing_support::ScratchDir;

using Env = std::optional<std::string>;

TEST(DefaultDataDir, TableOfEnvironments) {
  struct Case {
    const char* name;
    Env orvit_home, home, userprofile, tmpdir;
    std::string expected;
  };
  const std::string bad_utf8 = "/data/\xFF";
  const std::vector<Case> cases = {
      {"explicit", "/data/orvit", "/home/u", "/users/u", "/t", "/data/orvit"},
      {"explicit, trimmed", " \t/data/orvit\u3000", "/home/u", {}, {}, "/data/orvit"},
      {"explicit blank", "   ", "/home/u", {}, {}, "/home/u/.orvit-desktop"},
      {"explicit empty", "", "/home/u", {}, {}, "/home/u/.orvit-desktop"},
      {"explicit not UTF-8", bad_utf8, "/home/u", {}, {}, "/home/u/.orvit-desktop"},
      {"home kept untrimmed", {}, " /home/u ", {}, {}, " /home/u /.orvit-desktop"},
      {"userprofile when home unset", {}, {}, "/users/u", {}, "/users/u/.orvit-desktop"},
      {"userprofile when home not UTF-8", {}, bad_utf8, "/users/u", {}, "/users/u/.orvit-desktop"},
      {"blank home does not fall to userprofile", {}, "  ", "/users/u", "/t", "/t/orvit-desktop"},
      {"nothing known, TMPDIR", {}, {}, {}, "/t", "/t/orvit-desktop"},
      {"nothing known, no TMPDIR", {}, {}, {}, {}, "/tmp/orvit-desktop"},
      {"userprofile not UTF-8", {}, {}, bad_utf8, {}, "/tmp/orvit-desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv a("ORVIT_DESKTOP_HOME", c.orvit_home), b("HOME", c.home), d("USERPROFILE", c.userprofile),
        e("TMPDIR", c.tmpdir);
    EXPECT_EQ(DesktopConfig::default_data_dir().string(), c.expected);
  }
}

// The fallback directory sits in TMPDIR, pointed at a scratch directory so each test owns it.
class PrepareDataDir : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    tmpdir_.emplace("TMPDIR", dir_.string());
    fallback_ = dir_ / "orvit-desktop";
  }
  void TearDown() override {
    tmpdir_.reset();
    ScratchDir::TearDown();
  }
  std::optional<ScopedEnv> tmpdir_;
  fs::path fallback_;
};

TEST_F(PrepareDataDir, FallbackIsCreatedOwnerOnly) {
  ::umask(022);
  ASSERT_EQ(fallback_data_dir(), fallback_);
  ASSERT_TRUE(prepare_data_dir(fallback_));
  EXPECT_EQ(mode_of(fallback_), 0700u);
  EXPECT_TRUE(prepare_data_dir(fallback_)) << "an existing own directory is reused";
  EXPECT_TRUE(prepare_data_dir(dir_ / "." / "orvit-desktop/"));
}

TEST_F(PrepareDataDir, UnsafeFallbackIsRefused) {
  fs::create_directory(dir_ / "elsewhere");
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"link to a directory", [&] { fs::create_directory_symlink(dir_ / "elsewhere", fallback_); }, "symbolic link"},
      {"dangling link", [&] { fs::create_directory_symlink(dir_ / "nowhere", fallback_); }, "symbolic link"},
      {"regular file", [&] { std::ofstream(fallback_) << "x"; }, "not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(fallback_);
    c.plant();
    const auto st = prepare_data_dir(fallback_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Unsafe data directory " + fallback_.string());
    EXPECT_NE(st.error().full_chain().find(c.reason), std::string::npos) << st.error().full_chain();
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(PrepareDataDir, FallbackOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  fs::create_directory(fallback_);
  ASSERT_EQ(::chown(fallback_.c_str(), 65534, 65534), 0);
  const auto st = prepare_data_dir(fallback_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().full_chain().find("another user"), std::string::npos);
}

TEST_F(PrepareDataDir, AChosenDirectoryIsCreatedOwnerOnlyAndAnExistingOwnOneIsMadePrivate) {
  ::umask(022);
  ASSERT_TRUE(prepare_data_dir(dir_ / "home" / ".orvit-desktop"));
  EXPECT_EQ(mode_of(dir_ / "home" / ".orvit-desktop"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "home"), 0755u) << "parents keep the default mode";
  // Write bits let another user plant files; read bits let them read recordings and the session.
  for (const mode_t mode : {0777, 0755, 0733, 0705, 0720, 0700}) {
    const fs::path dir = dir_ / ("mode-" + std::to_string(mode));
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    ASSERT_TRUE(prepare_data_dir(dir)) << std::oct << mode;
    EXPECT_EQ(mode_of(dir), 0700u) << std::oct << mode;
  }
}

TEST_F(PrepareDataDir, AChosenDirectoryThatIsALinkOrAnotherUsersStopsTheStart) {
  fs::create_directories(dir_ / "home");
  ::chmod((dir_ / "home").c_str(), 0755);
  fs::create_directory_symlink(dir_ / "home", dir_ / "link");
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    fs::path dir;
    const char* reason;
  };
  std::vector<Case> cases = {{dir_ / "link", "symbolic link"}, {dir_ / "file", "not a directory"}};
  if (::geteuid() == 0) {
    fs::create_directory(dir_ / "theirs");
    ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 12345, 12345), 0);
    ::chmod((dir_ / "theirs").c_str(), 0777);
    cases.push_back({dir_ / "theirs", "another user"});
  }
  for (const auto& c : cases) {
    const auto st = prepare_data_dir(c.dir);
    ASSERT_FALSE(st) << c.dir;
    EXPECT_EQ(st.error().message(), "Unsafe data directory " + c.dir.string());
    EXPECT_NE(st.error().full_chain().find(c.reason), std::string::npos) << st.error().full_chain();
  }
  EXPECT_EQ(mode_of(dir_ / "home"), 0755u) << "a link is never followed";
  if (::geteuid() == 0) {
    EXPECT_EQ(mode_of(dir_ / "theirs"), 0777u) << "another user's folder is left as it is";
  }
}

}  // namespace
}  // namespace orvit
