#pragma once
// A gtest fixture that gives each test its own fresh directory under the system temporary directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "common/uuid.hpp"

namespace orvit::testing_support {

// `dir_` is "{prefix}-{random}" in the temporary directory, created in SetUp and removed with everything in it in
// TearDown. Fixtures that override SetUp/TearDown call these first/last.
class TempDirTest : public ::testing::Test {
 protected:
  explicit TempDirTest(std::string prefix = "orvit-test") : prefix_(std::move(prefix)) {}

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / (prefix_ + "-" + uuid::v4_simple());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace orvit::testing_support
