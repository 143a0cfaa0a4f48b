// The real binary, headless: it becomes the instance, records itself owner-only, serves the event stream behind
// its token, and a second launch hands its deep link over and exits while the first keeps running.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/files.hpp"
#include "common/json.hpp"
#include "localui/raw_http.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/real_binary/real_binary.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;
using e2e::Launch;
using e2e::RealBinary;
using testing::http_request;
using testing::raw_request;
using testing_support::eventually;

TEST_F(RealBinary, TheVersionSwitchWinsOverTheSelfTestAndStartsNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--self-test", "--version"}, std::vector<std::string>{"--version", "--self-test"}}) {
    const fs::path out = dir_ / (args.front().substr(2) + "-first.txt");
    Launch version(dir_, args, out);
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(files::read_all(out).value_or(""), std::string("orvit-desktop 1.4.10 (linux/") + ORVIT_ARCH_NAME + ")\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "instance.json"));
}

TEST_F(RealBinary, AnExceptionAtStartUpEndsWithAnErrorLineAndStatusOne) {
  // With a single descriptor to spare, the event loop cannot be built and the library throws.
  Launch starved(dir_, {}, dir_ / "starved.txt", {"/usr/bin/prlimit", "--nofile=4", "--"});
  EXPECT_EQ(starved.wait(), 1);
  const std::string out = output("starved.txt");
  // Libraries may complain on their own first; ours is the last line.
  const auto last_line = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_TRUE(last_line.starts_with("Error: ")) << out;
  EXPECT_NE(last_line.find("Too many open files"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "instance.json"));
}

TEST_F(RealBinary, StartsHeadlessServesItsStreamAndTakesOverASecondLaunch) {
  Launch first(dir_, {}, dir_ / "first.txt");
  ASSERT_TRUE(wait_for_instance(first.pid())) << output("first.txt");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "instance.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const json record = instance_record();
  const auto port = record["port"].get<std::uint16_t>();
  const auto token = record["uiToken"].get<std::string>();
  const auto instance_token = record["instanceToken"].get<std::string>();
  EXPECT_EQ(instance_token.size(), 64u);
  EXPECT_NE(instance_token, token);
  EXPECT_EQ(record["version"], "1.4.10");
  ASSERT_TRUE(eventually([&] { return output("first.txt").find("/app?token=") != std::string::npos; }));
  EXPECT_NE(output("first.txt").find("http://127.0.0.1:" + std::to_string(port) + "/app?token=" + token + "\n"),
            std::string::npos);

  EXPECT_EQ(raw_request(port, http_request(port, "GET", "/local-api/events")).status, 403);
  EXPECT_EQ(raw_request(port, http_request(port, "POST", "/local-api/focus-instance",
                                           "Content-Type: application/json\r\n", R"({"deepLink":null})"))
                .status,
            403);
  {
    testing::RawConnection stream(port);
    stream.send(http_request(port, "GET", "/local-api/events?token=" + token));
    const auto head = stream.read_head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.at("content-type"), "text/event-stream");
  }

  Launch second(dir_, {"--ignored", "orvit://auth?token=handed-over-secret&orgId=org-9"}, dir_ / "second.txt");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(first.alive());
  EXPECT_EQ(instance_record()["pid"], first.pid());
  EXPECT_NE(output("second.txt").find("Focused existing Orvit Desktop instance"), std::string::npos);
  const auto config = parse_json_strict(output("config.json"));
  ASSERT_TRUE(config) << output("config.json");
  EXPECT_EQ((*config)["sessionToken"], "handed-over-secret");
  EXPECT_EQ((*config)["activeOrgId"], "org-9");

  // Tokens reach no log line: the UI token only in the one URL line, the handed-over and instance tokens nowhere.
  const std::string all = output("first.txt") + output("second.txt");
  std::size_t count = 0;
  for (auto pos = all.find(token); pos != std::string::npos; pos = all.find(token, pos + 1)) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(all.find("handed-over-secret"), std::string::npos);
  EXPECT_EQ(all.find(instance_token), std::string::npos);
}

TEST_F(RealBinary, ServesTheStateAndASecondLaunchSignInReachesAnOpenStream) {
  Launch first(dir_, {}, dir_ / "first.txt");
  ASSERT_TRUE(wait_for_instance(first.pid())) << output("first.txt");
  const json record = instance_record();
  const auto port = record["port"].get<std::uint16_t>();
  const auto token = record["uiToken"].get<std::string>();
  const std::string header = "x-orvit-desktop-token: " + token + "\r\n";

  for (const auto& refused : {raw_request(port, http_request(port, "GET", "/local-api/state")),
                              raw_request(port, http_request(port, "GET", "/local-api/state?token=" + token))}) {
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "");
  }
  const auto res = raw_request(port, http_request(port, "GET", "/local-api/state", header));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.at("content-type"), "application/json");
  const auto snapshot = parse_json_strict(res.body);
  ASSERT_TRUE(snapshot) << res.body;
  EXPECT_EQ(snapshot->size(), 24u);
  EXPECT_EQ((*snapshot)["authenticated"], false);

  testing::RawConnection stream(port);
  stream.send(http_request(port, "GET", "/local-api/events", header));
  ASSERT_EQ(stream.read_head().status, 200);
  Launch second(dir_, {"orvit://auth?token=tok_test"}, dir_ / "second.txt");
  EXPECT_EQ(second.wait(), 0);
  const json signed_in = e2e::next_event(stream, "state", [](const json& s) { return s["authenticated"] == true; });
  EXPECT_EQ(signed_in["statusBanner"], (json{{"isError", false}, {"message", "Connected to Orvit"}}));
  const auto after = raw_request(port, http_request(port, "GET", "/local-api/state", header));
  EXPECT_EQ((*parse_json_strict(after.body))["authenticated"], true);
  for (const std::string& text : {dump_compact(signed_in), after.body}) {
    EXPECT_EQ(text.find("tok_test"), std::string::npos);
  }
}

TEST_F(RealBinary, RecordOfAnotherVersionEndsTheStaleInstance) {
  Launch old(dir_, {}, dir_ / "old.txt");
  ASSERT_TRUE(wait_for_instance(old.pid())) << output("old.txt");
  json record = instance_record();
  record["version"] = "1.4.9";
  ASSERT_TRUE(files::replace_atomically(dir_ / "instance.json", dump_pretty(record), "instance"));

  Launch next(dir_, {}, dir_ / "next.txt");
  ASSERT_TRUE(wait_for_instance(next.pid())) << output("next.txt");
  EXPECT_EQ(old.wait(), -1);  // ended by SIGKILL
  EXPECT_TRUE(next.alive());
  EXPECT_NE(instance_record()["port"], record["port"]);
}

}  // namespace
}  // namespace orvit
