// Transport behaviour: per-request time-outs, cancellation, the runtime never blocked, the 404 fall-back, and
// logs that never show the bearer or a request target.

#include <gmock/gmock.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/require.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/curl_bridge.hpp"
#include "cloud_fixture.hpp"
#include "common/async_runtime.hpp"
#include "common/files.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit::cloud::testing {
namespace {

// Polls until `done` holds; the deadline only bounds a broken run, it measures nothing.
using testing_support::eventually;

TEST(PerRequestTimeout, ReplacesTheClientTotal) {
  auto server = FakeCloudServer::start();
  CloudClientSettings settings = short_timeouts();
  settings.http.total_timeout = std::chrono::milliseconds{300};
  settings.translate_timeout = std::chrono::milliseconds{5000};
  OrvitDesktopApiClient client(settings);
  Runtime runtime;
  CloudSettings s;
  s.server_url = server->url();
  s.bearer = FakeCloudServer::kTestToken;

  FakeReply late = FakeReply::json(200, json{{"text", "late"}});
  late.head_delay = std::chrono::milliseconds{700};
  server->override_next("POST", "/api/transcripts/t_1/translate", late);
  const auto translated = runtime.run(client.translate_transcript(s, "t_1", "fr"));
  ASSERT_TRUE(translated.has_value()) << translated.error().full_chain();
  EXPECT_EQ((*translated)["text"], "late");

  server->override_next("GET", "/api/transcripts/t_1", late);
  const auto loaded = runtime.run(client.get_transcript(s, "t_1"));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "Failed loading meeting");
  EXPECT_EQ(loaded.error().kind(), ErrorKind::kTransport);
}

// One worker thread only: while a request hangs, the same thread still runs other work, and cancelling the
// awaiting operation aborts the transfer (the server sees the connection closed).
TEST(Cancellation, AbortsTheTransferWithoutBlockingTheRuntime) {
  auto server = FakeCloudServer::start();
  OrvitDesktopApiClient client(short_timeouts());
  Runtime runtime(1);
  CloudSettings s;
  s.server_url = server->url();
  s.bearer = FakeCloudServer::kTestToken;
  FakeReply stalled = FakeReply::empty(200);
  stalled.stall_before_head = true;
  server->override_next("GET", "/api/transcripts/t_1", stalled);

  boost::asio::cancellation_signal cancel;
  auto pending = boost::asio::co_spawn(runtime.io(), client.get_transcript(s, "t_1"),
                                       boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  ASSERT_TRUE(eventually([&] { return !server->requests_to("/api/transcripts/t_1").empty(); }));

  const bool other_work_ran = runtime.run([]() -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds{20});
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return true;
  }());
  EXPECT_TRUE(other_work_ran);
  EXPECT_EQ(pending.wait_for(std::chrono::seconds{0}), std::future_status::timeout);

  boost::asio::post(runtime.io(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  const auto result = pending.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::kCancelled);
  EXPECT_EQ(result.error().message(), "Failed loading meeting");
  EXPECT_TRUE(eventually([&] { return server->client_aborts() == 1; }));
}

// A task cancelled while it waits for blocking work (a file read, which cannot be stopped) still sees the
// cancellation: its next request fails at once and nothing reaches the service.
TEST(Cancellation, ARequestAfterACancelledBlockingStepIsNotSent) {
  auto server = FakeCloudServer::start();
  OrvitDesktopApiClient client(short_timeouts());
  Runtime runtime(1);
  boost::asio::thread_pool pool(1);
  CloudSettings s;
  s.server_url = server->url();
  s.bearer = FakeCloudServer::kTestToken;
  std::promise<void> reading;
  std::promise<void> gate;
  auto task = [&]() -> boost::asio::awaitable<Result<json>> {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_await run_blocking(pool, [&] {
      reading.set_value();
      gate.get_future().wait();
    });
    co_return co_await client.get_transcript(s, "t_1");
  };
  boost::asio::cancellation_signal cancel;
  auto pending = boost::asio::co_spawn(runtime.io(), task(),
                                       boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  reading.get_future().wait();
  std::promise<void> emitted;
  boost::asio::post(runtime.io(), [&] {
    cancel.emit(boost::asio::cancellation_type::terminal);
    emitted.set_value();
  });
  emitted.get_future().wait();
  gate.set_value();
  const auto result = pending.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::kCancelled);
  EXPECT_TRUE(server->requests_to("/api/transcripts/t_1").empty());
}

TEST(Cancellation, DroppingAStreamedBodyAbortsItsTransfer) {
  auto server = FakeCloudServer::start();
  OrvitDesktopApiClient client(short_timeouts());
  Runtime runtime;
  CloudSettings s;
  s.server_url = server->url();
  s.bearer = FakeCloudServer::kTestToken;
  FakeReply stalled = FakeReply::text(200, std::string(100'000, 'x'), "audio/mpeg");
  stalled.stall_after_bytes = 5000;
  server->override_next("GET", "/api/transcripts/t_1/audio", stalled);
  {
    auto audio = runtime.run(client.fetch_transcript_audio(s, "t_1", std::nullopt, false, std::nullopt));
    ASSERT_TRUE(audio.has_value());
    const auto first = runtime.run(audio->body.next());
    ASSERT_TRUE(first.has_value() && first->has_value());
  }
  EXPECT_TRUE(eventually([&] { return server->client_aborts() == 1; }));
}

// An executor for the awaiting coroutine (an io_context's, never blocking) that notes the threads on which its
// tracked copies, the work counts that pending handlers hold, are released.
class WatchedExecutor {
 public:
  struct Releases {
    std::mutex mutex;
    std::set<std::thread::id> threads;
  };
  using Inner = decltype(boost::asio::require(std::declval<boost::asio::io_context::executor_type>(),
                                              boost::asio::execution::blocking.never));

  WatchedExecutor(Inner inner, std::shared_ptr<Releases> releases, bool tracked = false)
      : inner_(inner), releases_(std::move(releases)), tracked_(tracked) {}
  WatchedExecutor(const WatchedExecutor&) = default;
  WatchedExecutor(WatchedExecutor&& other) noexcept
      : inner_(other.inner_), releases_(std::exchange(other.releases_, nullptr)), tracked_(other.tracked_) {}
  WatchedExecutor& operator=(const WatchedExecutor&) = default;
  ~WatchedExecutor() {
    if (!tracked_ || !releases_) return;
    std::lock_guard lock(releases_->mutex);
    releases_->threads.insert(std::this_thread::get_id());
  }

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return inner_.context(); }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  WatchedExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }
  WatchedExecutor prefer(boost::asio::execution::outstanding_work_t::tracked_t) const {
    return {inner_, releases_, true};
  }
  WatchedExecutor prefer(boost::asio::execution::outstanding_work_t::untracked_t) const {
    return {inner_, releases_, false};
  }
  template <class F>
  void execute(F&& f) const {
    inner_.execute(std::forward<F>(f));
  }
  bool operator==(const WatchedExecutor& other) const noexcept {
    return inner_ == other.inner_ && tracked_ == other.tracked_;
  }

 private:
  Inner inner_;
  std::shared_ptr<Releases> releases_;
  bool tracked_;
};

// The result reaches the awaiting coroutine through a post to its runtime, and the runtime may end the moment the
// result has arrived (as at the end of every test). So the transfer thread must not touch the runtime once it has
// posted: the work count that the pending handler holds is released where the handler runs, on the runtime's
// thread. (Released on the transfer thread after the post, it was a use-after-free whenever the runtime ended
// first.)
TEST(CompletionHandOff, WorkCountIsReleasedOnTheRuntimeThread) {
  auto server = FakeCloudServer::start();
  auto client = std::make_unique<OrvitDesktopApiClient>(short_timeouts());
  CloudSettings s;
  s.server_url = server->url();
  s.bearer = FakeCloudServer::kTestToken;
  Runtime runtime(1);
  const std::thread::id runtime_thread =
      boost::asio::post(runtime.io(), boost::asio::use_future([] { return std::this_thread::get_id(); })).get();
  auto releases = std::make_shared<WatchedExecutor::Releases>();
  const WatchedExecutor executor(
      boost::asio::require(runtime.io().get_executor(), boost::asio::execution::blocking.never), releases);

  const auto loaded = boost::asio::co_spawn(executor, client->get_transcript(s, "t_1"), boost::asio::use_future).get();
  EXPECT_TRUE(loaded.has_value());
  client.reset();  // joins the transfer thread: whatever it did is done
  std::lock_guard lock(releases->mutex);
  EXPECT_FALSE(releases->threads.empty());
  EXPECT_EQ(releases->threads, std::set<std::thread::id>{runtime_thread});
}

// How often the bridge thread (the one task of this process named CurlBridge::kThreadName) has been switched out,
// willingly or not: the count grows each time the thread wakes. None when there is not exactly one such thread.
std::optional<long> bridge_thread_switches() {
  std::optional<long> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (files::read_all(task.path() / "comm").value_or("") != std::string(CurlBridge::kThreadName) + "\n") continue;
    if (found) return std::nullopt;
    const std::string status = files::read_all(task.path() / "status").value_or("");
    long total = 0;
    for (const std::string_view key : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
      const auto at = status.find(key);
      if (at == std::string::npos) return std::nullopt;
      total += std::strtol(status.c_str() + at + key.size(), nullptr, 10);
    }
    found = total;
  }
  return found;
}

// Whether the transfer thread is asleep (not running, nor waiting for a processor: a thread that a busy machine
// keeps waiting shows no switches either).
bool bridge_thread_sleeping() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (files::read_all(task.path() / "comm").value_or("") != std::string(CurlBridge::kThreadName) + "\n") continue;
    const std::string stat = files::read_all(task.path() / "stat").value_or("");
    const auto close = stat.rfind(") ");
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
  }
  return false;
}

// An idle program does not wake: while no transfer runs, the transfer thread sleeps until a command arrives, also
// after a download whose read time-out shortened its sleeps while it ran.
class TransferThread : public CloudTest {};

TEST_F(TransferThread, SleepsWithoutWakingWhileIdle) {
  auto audio = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, std::nullopt));
  ASSERT_TRUE(audio.has_value());
  ASSERT_TRUE(run(audio->body.read_all(1 << 20)).has_value());
  ASSERT_TRUE(bridge_thread_switches().has_value());
  // The thread has finished with the transfer once its count stands still for a moment.
  ASSERT_TRUE(eventually([] {
    const auto before = bridge_thread_switches();
    const bool asleep_before = bridge_thread_sleeping();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return asleep_before && bridge_thread_sleeping() && before == bridge_thread_switches();
  }));

  const auto asleep = bridge_thread_switches();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(bridge_thread_switches(), asleep);

  // A command still wakes it at once.
  EXPECT_TRUE(run(client_.get_transcript(signed_in(), "t_1")).has_value());
  EXPECT_GT(bridge_thread_switches(), asleep);
}

// Sets the proxy variables of the environment for one scope (curl reads them for every transfer).
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("https_proxy", proxy.c_str(), 1);
  }
  ~ProxyEnvironment() {
    ::unsetenv("https_proxy");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Behind a proxy, the proxy's answer to CONNECT is not the service's reply: a proxy that refuses the tunnel is a
// transport failure (and never a 404 that would trigger a fall-back), not a refusal by the service.
class Proxy : public CloudTest {};

TEST_F(Proxy, TunnelAnswerIsNotTheServiceReply) {
  ProxyEnvironment proxy(server_->url());
  CloudSettings s = signed_in();
  s.server_url = "https://cloud.test";
  server_->override_next("CONNECT", "cloud.test:443", FakeReply::json(407, json{{"error", "Proxy says no"}}));
  const auto loaded = run(client_.get_transcript(s, "t_1"));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "Failed loading meeting");
  EXPECT_EQ(loaded.error().kind(), ErrorKind::kTransport);

  server_->override_next("CONNECT", "cloud.test:443", FakeReply::json(404, json{{"error", "No route"}}));
  const auto upgraded = run(client_.upgrade_transcript_reconciliation(s, "t_1", "ultra"));
  ASSERT_FALSE(upgraded.has_value());
  EXPECT_EQ(upgraded.error().message(), "Failed upgrading transcript with multi-engine reconciliation");
  EXPECT_EQ(server_->requests().size(), 2u);  // both tunnels asked for, no fall-back request
}

class Reconciliation : public CloudTest {};

TEST_F(Reconciliation, StepWordAndFallBackOn404Only) {
  struct Case {
    std::string mode, step;
  };
  CloudSettings s = signed_in();
  s.dictation_language = "de";
  for (const auto& c :
       std::vector<Case>{{" FlagShip ", "flagship"}, {"ultra", "ultra"}, {"3x", "ultra"}, {"", "ultra"}}) {
    server_->clear_requests();
    const auto result = run(client_.upgrade_transcript_reconciliation(s, "t_1", c.mode));
    ASSERT_TRUE(result.has_value()) << result.error().full_chain();
    EXPECT_EQ((*result)["mode"], c.step);
    const auto r = last_request();
    EXPECT_EQ(r.target, "/api/transcripts/t_1/" + c.step);
    EXPECT_EQ(json::parse(r.body),
              (json{{"language", "de"}, {"mode", c.step}, {"stream", false}, {"transcriptId", "t_1"}}));
  }

  s.dictation_language = "auto";
  server_->clear_requests();
  server_->override_next("POST", "/api/transcripts/t_1/ultra", FakeReply::json(404, json{{"error", "Not here"}}));
  const auto fell_back = run(client_.upgrade_transcript_reconciliation(s, "t_1", "ultra"));
  ASSERT_TRUE(fell_back.has_value()) << fell_back.error().full_chain();
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/api/transcribe?stream=false");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(json::parse(requests[1].body), (json{{"mode", "ultra"}, {"stream", false}, {"transcriptId", "t_1"}}));

  server_->clear_requests();
  server_->override_next("POST", "/api/transcripts/t_1/ultra", FakeReply::json(500, json{{"error", "Engine down"}}));
  const auto refused = run(client_.upgrade_transcript_reconciliation(s, "t_1", "ultra"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Engine down");
  EXPECT_EQ(refused.error().http_status(), 500);
  EXPECT_EQ(server_->requests().size(), 1u);
}

class Logging : public CloudTest {};

TEST_F(Logging, NeverShowsBearerOrTarget) {
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  logger->set_level(spdlog::level::trace);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::trace);

  CloudSettings s = signed_in("org_secret_1");
  s.bearer = "tok_session_SECRET";  // refused by the server: the failure path is logged too
  run(client_.get_transcript(s, "id-SECRET-target"));
  run(client_.transcribe_dictation(signed_in(), "RIFF", "hint-SECRET"));
  CloudSettings nowhere = signed_in();
  nowhere.server_url = "http://127.0.0.1:1";
  run(client_.list_transcripts(nowhere, "query-SECRET", false));
  run(client_.sign_in_with_password(signed_in(), "a@b.c", "password-SECRET", false, std::nullopt));

  spdlog::set_default_logger(previous);
  const std::string logs = captured.str();
  EXPECT_THAT(logs, ::testing::HasSubstr("cloud transfer"));  // the calls were logged at all
  EXPECT_THAT(logs, ::testing::Not(::testing::HasSubstr("SECRET")));
  EXPECT_THAT(logs, ::testing::Not(::testing::HasSubstr(FakeCloudServer::kTestToken)));
  EXPECT_THAT(logs, ::testing::Not(::testing::HasSubstr("/api/")));
}

}  // namespace
}  // namespace orvit::cloud::testing
