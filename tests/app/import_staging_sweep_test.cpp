// The start-up sweep of import staging files left by an earlier run.

#include "app/import_staging_sweep.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ImportStagingSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvit-sweep-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file named `name`, last changed `age` ago.
  fs::path file(const std::string& name, std::chrono::system_clock::duration age) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "audio";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }

  fs::path dir_;
};

TEST_F(ImportStagingSweep, RemovesOnlyTheUsersOwnStagingFilesOlderThanAnHour) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const fs::path stale = file("orvit-import-" + id + "-call.wav", 2h);
  const fs::path fresh = file("orvit-import-" + id + "-running.wav", 50min);
  const fs::path other_name = file("orvit-import-notanid-call.wav", 2h);
  const fs::path upper = file("orvit-import-0123456789ABCDEF0123456789ABCDEF-x.wav", 2h);
  const fs::path target = file("kept.wav", 2h);
  const fs::path link = dir_ / ("orvit-import-" + id + "-link.wav");
  fs::create_symlink(target, link);
  const fs::path folder = dir_ / ("orvit-import-" + id + "-folder");
  fs::create_directory(folder);
  fs::last_write_time(folder, fs::file_time_type::clock::now() - 2h);

  EXPECT_EQ(sweep_stale_import_staging(dir_, std::chrono::system_clock::now()), 1u);
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path& kept : {fresh, other_name, upper, target, folder}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(link));
  // A folder that cannot be read sweeps nothing.
  EXPECT_EQ(sweep_stale_import_staging(dir_ / "missing", std::chrono::system_clock::now()), 0u);
}

}  // namespace
}  // namespace orvit
