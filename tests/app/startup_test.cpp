#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <mutex>

#include "app/command_line.hpp"
#include "app/handoff_client.hpp"
#include "app/instance_record.hpp"
#include "app/single_instance.hpp"
#include "common/async_runtime.hpp"
#include "common/files.hpp"
#include "localui/http/server.hpp"
#include "localui/instance_proof.hpp"
#include "tests/support/hostile_files/hostile_files.hpp"
#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit {
namespace {

using testing_support::ScratchDir;

TEST(CommandLineTest, SwitchesAnywhereAndTheFirstDeepLinkAfterTheProgramPath) {
  using A = CommandLine::Action;
  struct Case {
    std::vector<std::string> args;
    A action;
    std::optional<std::string> deep_link;
  };
  const Case cases[] = {
      {{"orvit-desktop"}, A::kRun, std::nullopt},
      {{"orvit-desktop", "--self-test", "--version"}, A::kVersion, std::nullopt},
      {{"orvit-desktop", "x", "-V"}, A::kVersion, std::nullopt},
      {{"orvit-desktop", "orvit://a", "--self-test"}, A::kSelfTest, std::nullopt},
      {{"orvit-desktop", "-v"}, A::kRun, std::nullopt},
      {{"orvit://path-position", "orvit://a?token=1", "orvit://b"}, A::kRun, "orvit://a?token=1"},
      {{"orvit-desktop", "ORVIT://upper", "xorvit://a"}, A::kRun, std::nullopt},
      {{"orvit-desktop", "--VERSION"}, A::kRun, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto cl = parse_command_line(c.args);
    EXPECT_EQ(cl.action, c.action) << c.args.back();
    EXPECT_EQ(cl.deep_link, c.deep_link) << c.args.back();
  }
  EXPECT_EQ(version_line(), std::string("orvit-desktop 1.4.10 (linux/") + ORVIT_ARCH_NAME + ")");
}

using InstanceRecordTest = ScratchDir;

TEST_F(InstanceRecordTest, WritesOwnerOnlyPrettyJsonAndReadsItBack) {
  const auto path = dir_ / kInstanceFileName;
  const RunningInstanceLock record{4242, 51234, "1.4.10", std::string(64, 'a'), std::string(64, 'b')};
  ASSERT_TRUE(write_instance_record(path, record));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(*files::read_all(path),
            "{\n  \"pid\": 4242,\n  \"port\": 51234,\n  \"version\": \"1.4.10\",\n  \"uiToken\": \"" +
                std::string(64, 'a') + "\",\n  \"instanceToken\": \"" + std::string(64, 'b') + "\"\n}");
  EXPECT_EQ(read_instance_record(path), record);
}

TEST_F(InstanceRecordTest, NarrowsAWorldReadableFileBeforeWritingAndRefusesALink) {
  const auto path = dir_ / kInstanceFileName;
  testing_support::write_file(path, "an older, longer record that must not survive as a tail");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(write_instance_record(path, {1, 2, "1.4.10", "t", ""}));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_instance_record(path), (RunningInstanceLock{1, 2, "1.4.10", "t", ""}));

  const auto target = dir_ / "elsewhere";
  testing_support::write_file(target, "keep");
  const auto link = dir_ / "linked.json";
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(write_instance_record(link, {1, 2, "1.4.10", "t", ""}));
  EXPECT_EQ(*files::read_all(target), "keep");
}

// A record that is a link, a FIFO, a directory or past the size cap reads as no record, so start-up goes on.
TEST_F(InstanceRecordTest, HostileEntriesReadAsNoRecord) {
  testing_support::expect_hostile_files_read_as_absent(
      dir_, kInstanceFileName, R"({"pid":1,"port":2,"version":"1.4.10","uiToken":"t"})",
      [](const std::filesystem::path& dir) { return read_instance_record(dir / kInstanceFileName); },
      std::optional<RunningInstanceLock>());
}

TEST_F(InstanceRecordTest, ReadRefusesIncompleteOrMistypedRecords) {
  const auto path = dir_ / kInstanceFileName;
  const char* bad[] = {
      "",
      "[]",
      R"({"pid":1,"port":2,"version":"1.4.10"})",
      R"({"pid":-1,"port":2,"version":"1.4.10","uiToken":"t"})",
      R"({"pid":1,"port":65536,"version":"1.4.10","uiToken":"t"})",
      R"({"pid":4294967296,"port":2,"version":"1.4.10","uiToken":"t"})",
      R"({"pid":1,"port":2,"version":1,"uiToken":"t"})",
      R"({"pid":1,"pid":1,"port":2,"version":"1.4.10","uiToken":"t"})",
      R"({"pid":1,"port":2,"version":"1.4.10","uiToken":"t","instanceToken":7})",
      R"({"pid":1,"port":2,"version":"1.4.10","uiToken":"t","instanceToken":null})",
  };
  for (const char* text : bad) {
    testing_support::write_file(path, text);
    EXPECT_FALSE(read_instance_record(path)) << text;
  }
  testing_support::write_file(path, R"({"pid":1,"port":0,"version":"x","uiToken":"t","extra":true})");
  EXPECT_EQ(read_instance_record(path), (RunningInstanceLock{1, 0, "x", "t", ""}));
  // A record of a build before the instance proof reads with an empty instance token, which proves nothing.
  testing_support::write_file(path, R"({"pid":1,"port":2,"version":"1.4.10","uiToken":"t","instanceToken":"i"})");
  EXPECT_EQ(read_instance_record(path), (RunningInstanceLock{1, 2, "1.4.10", "t", "i"}));
  EXPECT_FALSE(read_instance_record(dir_ / "missing.json"));
}

TEST_F(InstanceRecordTest, TheLargestPidAndPortReadBack) {
  const auto path = dir_ / kInstanceFileName;
  const RunningInstanceLock record{4294967295u, 65535, "1.4.10", "t", ""};
  ASSERT_TRUE(write_instance_record(path, record));
  EXPECT_EQ(read_instance_record(path), record);
}

// A running instance stand-in: a real local UI server that proves itself with kInstanceToken as the program does,
// and whose focus endpoint answers as the case asks.
class HandoffTest : public ScratchDir {
 protected:
  enum class Answer { kOk, kForbidden, kStall };

  void SetUp() override {
    ScratchDir::SetUp();
    runtime_ = *AsyncRuntime::create(2, 1);
    auto router = std::make_shared<localui::Router>();
    router->add("POST", "/local-api/focus-instance", {.body = localui::BodyKind::kJson},
                [this](localui::LocalRequest req) -> asio::awaitable<localui::HttpResponse> {
                  {
                    std::lock_guard lock(mutex_);
                    bodies_.push_back(dump_compact(*req.json_body));
                    tokens_.push_back(std::string(req.headers.first("x-orvit-desktop-token").value_or("")));
                  }
                  if (answer_ == Answer::kStall) {
                    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(30));
                    co_await t.async_wait(asio::use_awaitable);
                  }
                  co_return localui::HttpResponse::empty(answer_ == Answer::kOk ? 200 : 403);
                });
    router->add("POST", localui::kInstanceProofPath, {.body = localui::BodyKind::kJson},
                [](localui::LocalRequest req) -> asio::awaitable<localui::HttpResponse> {
                  co_return localui::handle_instance_proof(kInstanceToken, req);
                });
    port_ = *localui::start_local_ui_server(*runtime_, router);
  }

  InstanceEnvironment env(std::vector<proc::ProcessEntry> processes) {
    InstanceEnvironment e;
    e.own_pid = kOwnPid;
    e.own_uid = ::getuid();
    e.processes = std::move(processes);
    e.send_focus_request = [this](std::uint16_t port, const std::string& token,
                                  const std::optional<std::string>& link) {
      // A stalled instance is given up after a moment; one that answers always has the time it needs, however
      // busy the machine.
      const auto limit = answer_ == Answer::kStall ? std::chrono::milliseconds(200) : std::chrono::milliseconds(10'000);
      return send_focus_request(*runtime_, port, token, link, limit);
    };
    e.prove_instance = [this](std::uint16_t port, const std::string& instance_token) {
      return instance_proves_itself(*runtime_, port, instance_token, std::chrono::milliseconds(10'000));
    };
    e.kill = [this](pid_t pid) {
      killed_.push_back(pid);
      return true;
    };
    e.sleep = [this](std::chrono::milliseconds ms) { slept_.push_back(ms); };
    return e;
  }

  static constexpr pid_t kOwnPid = 1000;
  static constexpr const char* kInstanceToken = "9f3c0e6a1b2d4f5e8a7c6b5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f";
  std::shared_ptr<AsyncRuntime> runtime_;
  std::uint16_t port_ = 0;
  std::atomic<Answer> answer_{Answer::kOk};
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> tokens_;
  std::vector<pid_t> killed_;
  std::vector<std::chrono::milliseconds> slept_;
};

TEST_F(HandoffTest, HandsOffOnlyToALiveInstanceOfThisVersionAndEndsOnlyOwnStaleOnes) {
  const uid_t me = ::getuid();
  const uid_t other = me + 1;
  const std::string token(64, 'c');
  struct Case {
    const char* name;
    std::optional<RunningInstanceLock> record;  // port 1 stands for "the live server's port"
    std::vector<proc::ProcessEntry> processes;
    Answer answer;
    std::optional<std::string> deep_link;
    InstanceOutcome outcome;
    std::vector<std::string> bodies;
    std::vector<pid_t> killed;
  };
  const std::vector<Case> cases = {
      {"live instance takes the link",
       RunningInstanceLock{2000, 1, "1.4.10", token, kInstanceToken},
       {{2000, "orvit-desktop", me}},
       Answer::kOk,
       "orvit://x?token=t",
       InstanceOutcome::kHandedOff,
       {R"({"deepLink":"orvit://x?token=t"})"},
       {}},
      {"no deep link sends null",
       RunningInstanceLock{2000, 1, "1.4.10", token, kInstanceToken},
       {{2000, "Orvit-Desktop", me}},
       Answer::kOk,
       std::nullopt,
       InstanceOutcome::kHandedOff,
       {R"({"deepLink":null})"},
       {}},
      {"own pid in the record",
       RunningInstanceLock{kOwnPid, 1, "1.4.10", token, kInstanceToken},
       {{kOwnPid, "orvit-desktop", me}},
       Answer::kOk,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {},
       {}},
      {"dead pid",
       RunningInstanceLock{2000, 1, "1.4.10", token, kInstanceToken},
       {{3000, "orvit-desktop", me}},
       Answer::kOk,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {},
       {3000}},
      {"name without orvit",
       RunningInstanceLock{2000, 1, "1.4.10", token, kInstanceToken},
       {{2000, "bash", me}},
       Answer::kOk,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {},
       {}},
      {"other version",
       RunningInstanceLock{2000, 1, "1.4.9", token, kInstanceToken},
       {{2000, "orvitdesktop", me}},
       Answer::kOk,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {},
       {2000}},
      {"port 0",
       RunningInstanceLock{2000, 0, "1.4.10", token, kInstanceToken},
       {{2000, "orvit-desktop", me}},
       Answer::kOk,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {},
       {2000}},
      {"instance answers 403",
       RunningInstanceLock{2000, 1, "1.4.10", token, kInstanceToken},
       {{2000, "orvit-desktop", me}},
       Answer::kForbidden,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {R"({"deepLink":null})"},
       {2000}},
      {"instance stalls past the limit",
       RunningInstanceLock{2000, 1, "1.4.10", token, kInstanceToken},
       {{2000, "orvit-desktop", me}},
       Answer::kStall,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {R"({"deepLink":null})"},
       {2000}},
      {"orvit-named helper is tried, not ended",
       RunningInstanceLock{2000, 1, "1.4.10", token, kInstanceToken},
       {{2000, "orvit-helper", me}},
       Answer::kForbidden,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {R"({"deepLink":null})"},
       {}},
      {"another user's process",
       RunningInstanceLock{2000, 1, "1.4.10", token, kInstanceToken},
       {{2000, "orvit-desktop", other}, {2001, "orvit-desktop", other}},
       Answer::kOk,
       "orvit://x?token=secret",
       InstanceOutcome::kBecomeInstance,
       {},
       {}},
      // An instance of a build before the proof cannot prove itself: it is taken for a dead one.
      {"record without an instance token",
       RunningInstanceLock{2000, 1, "1.4.10", token, ""},
       {{2000, "orvit-desktop", me}},
       Answer::kOk,
       "orvit://x?token=t",
       InstanceOutcome::kBecomeInstance,
       {},
       {2000}},
      {"record with another instance token",
       RunningInstanceLock{2000, 1, "1.4.10", token, std::string(64, 'e')},
       {{2000, "orvit-desktop", me}},
       Answer::kOk,
       "orvit://x?token=t",
       InstanceOutcome::kBecomeInstance,
       {},
       {2000}},
      {"no record, no process",
       std::nullopt,
       {{1, "systemd", 0}},
       Answer::kOk,
       std::nullopt,
       InstanceOutcome::kBecomeInstance,
       {},
       {}},
  };
  for (const auto& c : cases) {
    const auto file = dir_ / kInstanceFileName;
    std::filesystem::remove(file);
    if (c.record) {
      auto record = *c.record;
      if (record.port == 1) record.port = port_;
      ASSERT_TRUE(write_instance_record(file, record));
    }
    answer_ = c.answer;
    bodies_.clear();
    tokens_.clear();
    killed_.clear();
    slept_.clear();
    const auto outcome = handoff_or_replace_existing_instances(file, c.deep_link, env(c.processes));
    EXPECT_EQ(outcome, c.outcome) << c.name;
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(bodies_, c.bodies) << c.name;
      for (const auto& t : tokens_) {
        EXPECT_EQ(t, token) << c.name;
      }
    }
    EXPECT_EQ(killed_, c.killed) << c.name;
    EXPECT_EQ(slept_.size(), c.killed.empty() ? 0u : 1u) << c.name;
    if (!slept_.empty()) {
      EXPECT_EQ(slept_.front(), kStaleInstancePause);
    }
  }
}

// The recorded port is served by a listener that is not the instance (it took the port after the instance ended,
// or the recorded pid is a live process of the program that serves another port): it cannot prove itself, so it
// never sees the UI token nor the deep link, and the launch goes on as for a dead instance.
TEST_F(HandoffTest, AListenerThatCannotProveItselfNeverReceivesTheUiToken) {
  enum class Proof { kNoRoute, kOtherKey, kReplayed, kEchoed, kEmpty, kTokenHeaderWanted };
  struct Listener {
    std::mutex mutex;
    std::vector<std::string> received;  // token headers and bodies of any request but the proof's
    std::atomic<Proof> proof{Proof::kNoRoute};
  };
  auto listener = std::make_shared<Listener>();
  // A proof the real instance gave once, for a challenge of an earlier launch.
  const std::string earlier_challenge(64, '0');
  const std::string replayed = localui::instance_proof(kInstanceToken, earlier_challenge);
  auto router = std::make_shared<localui::Router>();
  router->add("POST", "/local-api/focus-instance", {.body = localui::BodyKind::kJson},
              [listener](localui::LocalRequest req) -> asio::awaitable<localui::HttpResponse> {
                std::lock_guard lock(listener->mutex);
                listener->received.push_back(std::string(req.headers.first("x-orvit-desktop-token").value_or("")) +
                                             " " + dump_compact(*req.json_body));
                co_return localui::HttpResponse::empty(200);
              });
  router->add("POST", localui::kInstanceProofPath, {.body = localui::BodyKind::kJson},
              [listener, replayed](localui::LocalRequest req) -> asio::awaitable<localui::HttpResponse> {
                const std::string challenge = string_member(*req.json_body, "challenge").value_or("");
                switch (listener->proof.load()) {
                  case Proof::kNoRoute:
                    co_return localui::HttpResponse::empty(404);
                  case Proof::kOtherKey:
                    co_return localui::HttpResponse::json_value(
                        json{{"proof", localui::instance_proof(std::string(64, 'e'), challenge)}});
                  case Proof::kReplayed:
                    co_return localui::HttpResponse::json_value(json{{"proof", replayed}});
                  case Proof::kEchoed:
                    co_return localui::HttpResponse::json_value(json{{"proof", challenge}});
                  case Proof::kEmpty:
                    co_return localui::HttpResponse::json_value(json::object());
                  case Proof::kTokenHeaderWanted:
                    co_return localui::HttpResponse::empty(403);
                }
                co_return localui::HttpResponse::empty(500);
              });
  const auto fake_port = localui::start_local_ui_server(*runtime_, router);
  ASSERT_TRUE(fake_port);

  const std::string token(64, 'c');
  const auto file = dir_ / kInstanceFileName;
  ASSERT_TRUE(write_instance_record(file, {2000, *fake_port, "1.4.10", token, kInstanceToken}));
  const std::pair<Proof, const char*> cases[] = {
      {Proof::kNoRoute, "no proof route"},          {Proof::kOtherKey, "a proof under another key"},
      {Proof::kReplayed, "a replayed proof"},       {Proof::kEchoed, "the challenge echoed"},
      {Proof::kEmpty, "an answer without a proof"}, {Proof::kTokenHeaderWanted, "a 403 asking for the token"},
  };
  for (const auto& [proof, name] : cases) {
    listener->proof = proof;
    killed_.clear();
    slept_.clear();
    const auto outcome = handoff_or_replace_existing_instances(file, "orvit://auth?token=secret",
                                                               env({{2000, "orvit-desktop", ::getuid()}}));
    EXPECT_EQ(outcome, InstanceOutcome::kBecomeInstance) << name;
    EXPECT_EQ(killed_, std::vector<pid_t>{2000}) << name;
    std::lock_guard lock(listener->mutex);
    EXPECT_EQ(listener->received, std::vector<std::string>{}) << name;
    listener->received.clear();
  }
}

TEST_F(HandoffTest, AForgedTokenNeverBecomesAHeader) {
  EXPECT_FALSE(send_focus_request(*runtime_, port_, "bad\r\nx-injected: 1", std::nullopt, std::chrono::seconds(5)));
  EXPECT_TRUE(bodies_.empty());
  EXPECT_TRUE(send_focus_request(*runtime_, port_, "tok", std::nullopt, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace orvit
