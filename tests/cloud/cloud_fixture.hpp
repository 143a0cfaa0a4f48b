#pragma once
// A fixture for cloud client tests: the fake cloud on loopback, a client with short injected time-outs, and an
// asynchronous runtime of two worker threads like the program's own, on which each test runs its coroutines.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "cloud/api_client.hpp"
#include "fake_cloud/fake_cloud_server.hpp"

namespace orvit::cloud::testing {

using fake_cloud::FakeCloudServer;
using fake_cloud::FakeReply;
using fake_cloud::RecordedRequest;

// Time-outs short enough that a test that waits one out stays quick. The download read time-out leaves room for a
// busy machine (the fake cloud's first bytes of a large reply can come late there); the tests of that time-out set a
// shorter one themselves.
inline CloudClientSettings short_timeouts() {
  CloudClientSettings s = CloudClientSettings::defaults();
  s.http.connect_timeout = std::chrono::milliseconds{2000};
  s.http.total_timeout = std::chrono::milliseconds{3000};
  s.download_http.read_timeout = std::chrono::milliseconds{2000};
  s.translate_timeout = std::chrono::milliseconds{3000};
  s.reconciliation_timeout = std::chrono::milliseconds{3000};
  s.uploads.init = s.uploads.status = s.uploads.chunk = s.uploads.complete = std::chrono::milliseconds{3000};
  s.uploads.streaming_init = s.uploads.streaming_chunk = std::chrono::milliseconds{3000};
  s.uploads.heartbeat = s.uploads.seal = s.uploads.remove = std::chrono::milliseconds{3000};
  s.live_ws.connect = s.live_ws.tls_handshake = s.live_ws.upgrade = std::chrono::milliseconds{400};
  s.live_ws.close = std::chrono::milliseconds{300};
  return s;
}

class Runtime {
 public:
  explicit Runtime(int threads = 2) : work_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  // Runs `task` on the runtime and waits for its result on the test thread.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

class CloudTest : public ::testing::Test {
 protected:
  CloudTest() : server_(FakeCloudServer::start()), client_(short_timeouts()) {}
  ~CloudTest() override = default;

  CloudSettings signed_in(std::optional<std::string> org = std::nullopt) const {
    CloudSettings s;
    s.server_url = server_->url();
    s.bearer = FakeCloudServer::kTestToken;
    s.active_org_id = std::move(org);
    return s;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.run(std::move(task));
  }

  RecordedRequest last_request() const {
    const auto all = server_->requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? RecordedRequest{} : all.back();
  }

  // Destroyed in reverse: the client (ending any transfer) before the server, the runtime last.
  Runtime runtime_;
  std::unique_ptr<FakeCloudServer> server_;
  OrvitDesktopApiClient client_;
};

}  // namespace orvit::cloud::testing
