// "--self-test" on the real binary as a user, a packager or CI runs it: no display, no sound server, a private
// temporary directory. It passes, leaves nothing behind, runs twice at once, leaves a running instance alone, and
// reports a temporary directory it cannot use.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include "localui/raw_http.hpp"
#include "tests/support/real_binary/real_binary.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;
using e2e::Launch;
using testing::http_request;
using testing::raw_request;
using testing_support::eventually;

const std::string kPassedLine = std::string("orvit-desktop v1.4.10 (linux/") + ORVIT_ARCH_NAME + ") self-test PASSED";

class SelfTest : public e2e::RealBinary {
 protected:
  void SetUp() override {
    RealBinary::SetUp();
    tmp_ = dir_ / "tmp";
    home_ = dir_ / "home";
    fs::create_directories(tmp_);
    fs::create_directories(home_);
  }

  // Runs the binary with `args`, TMPDIR `tmp`, a sound server address and XDG data directories that lead nowhere;
  // the data directory is `home` (kept empty by the harness too), the output goes to `output` in the test's
  // directory.
  Launch launch(const std::vector<std::string>& args, const std::string& output, const fs::path& tmp,
                const fs::path& home) {
    const std::string nowhere = (dir_ / "no-data-dirs").string();
    return Launch(
        home, args, dir_ / output,
        {"/usr/bin/env", "TMPDIR=" + tmp.string(), "PULSE_SERVER=unix:" + (dir_ / "no-sound-server").string()},
        {"XDG_DATA_HOME=" + nowhere, "XDG_DATA_DIRS=" + nowhere});
  }
  Launch self_test(const std::string& output) { return launch({"--self-test"}, output, tmp_, home_); }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
  }
  static bool empty_dir(const fs::path& dir) { return fs::is_directory(dir) && fs::is_empty(dir); }

  fs::path tmp_;   // TMPDIR of the self-test
  fs::path home_;  // ORVIT_DESKTOP_HOME
};

TEST_F(SelfTest, PassesWithoutDisplayOrSoundServerAndLeavesNothingBehind) {
  auto run = self_test("out.txt");
  EXPECT_EQ(run.wait(), 0);
  const std::string out = output("out.txt");
  ASSERT_TRUE(out.ends_with("\n")) << out;
  EXPECT_EQ(lines(out).back(), kPassedLine) << out;
  // Its own working directory is owner-only from the start, so nothing warns about it.
  EXPECT_EQ(out.find("can be read by other users"), std::string::npos) << out;
  EXPECT_TRUE(empty_dir(tmp_));
  EXPECT_TRUE(empty_dir(home_));
}

TEST_F(SelfTest, TwoAtOnceBothPassInDirectoriesOfTheirOwn) {
  auto first = self_test("first.txt");
  auto second = self_test("second.txt");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  for (const char* name : {"first.txt", "second.txt"}) EXPECT_EQ(lines(output(name)).back(), kPassedLine);
  EXPECT_TRUE(empty_dir(tmp_));
}

TEST_F(SelfTest, ARunningInstanceKeepsServingAndItsRecordStaysAsItWas) {
  Launch instance(home_, {}, dir_ / "instance.txt");
  ASSERT_TRUE(eventually([&] { return files::read_all(home_ / "instance.json").has_value(); }))
      << output("instance.txt");
  const auto record_before = files::read_all(home_ / "instance.json");
  ASSERT_TRUE(record_before);
  const json record = *parse_json_strict(*record_before);
  const auto port = record["port"].get<std::uint16_t>();
  const std::string token_header = "x-orvit-desktop-token: " + record["uiToken"].get<std::string>() + "\r\n";
  testing::RawConnection stream(port);
  stream.send(http_request(port, "GET", "/local-api/events", token_header));
  ASSERT_EQ(stream.read_head().status, 200);

  // The self-test shares the instance's data directory and must not touch it. The instance answers throughout.
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, refused{0};
  std::thread client([&] {
    while (!done || answered == 0) {
      try {
        const int status = raw_request(port, http_request(port, "GET", "/local-api/state", token_header)).status;
        (status == 200 ? answered : refused)++;
      } catch (const std::exception&) {  // the instance went away
        refused++;
        if (done) break;
      }
    }
  });
  auto run = self_test("self-test.txt");
  EXPECT_EQ(run.wait(), 0);
  done = true;
  client.join();
  EXPECT_EQ(lines(output("self-test.txt")).back(), kPassedLine);
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(refused.load(), 0);

  ASSERT_TRUE(instance.alive());
  Launch sign_in(home_, {"orvit://auth?token=tok_test"}, dir_ / "sign-in.txt");
  EXPECT_EQ(sign_in.wait(), 0);
  std::string events;
  while (events.find("event: state\n") == std::string::npos) events += stream.read_chunk();
  EXPECT_EQ(files::read_all(home_ / "instance.json").value_or(""), *record_before);
  EXPECT_TRUE(empty_dir(tmp_));
}

TEST_F(SelfTest, ATemporaryDirectoryBelowAFileFailsWithTheDirectoryError) {
  const fs::path file = dir_ / "a-file";
  std::ofstream(file) << "x";
  auto run = launch({"--self-test"}, "out.txt", file / "tmp", home_);
  EXPECT_EQ(run.wait(), 1);
  const auto out = lines(output("out.txt"));
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().starts_with("Error: Failed creating directory " + (file / "tmp").string() +
                                     "/orvit-desktop-selftest-"))
      << out.back();
  EXPECT_NE(out.back().find("Not a directory"), std::string::npos) << out.back();
  EXPECT_EQ(files::read_all(file).value_or(""), "x");
  EXPECT_TRUE(empty_dir(home_));
  EXPECT_TRUE(empty_dir(tmp_));
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir_)) written.push_back(e.path().filename().string());
  std::ranges::sort(written);
  EXPECT_EQ(written, (std::vector<std::string>{"a-file", "home", "out.txt", "tmp"}));
}

}  // namespace
}  // namespace orvit
