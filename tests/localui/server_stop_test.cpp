// Ending a server on request: the listener and every kind of open connection close, a handler at work finishes
// first, and once the end is reported the router and what its handlers hold are released.

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <thread>

#include "server_fixture.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit::localui {
namespace {

using testing::http_request;
using testing::RawConnection;
using testing_support::eventually;
using Gate = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

class ServerStopTest : public LocalServerTest {
 protected:
  // The fixture's routes and one whose handler holds `held_` and waits at `gate_` until the test opens it.
  void SetUp() override {
    runtime_ = *AsyncRuntime::create(2, 1);
    bus_ = UiEventBus::create();
    gate_ = std::make_shared<Gate>(runtime_->executor(), 1);
    auto router = std::make_shared<Router>();
    add_routes(*router);
    router->add("GET", "/test/held", {},
                [held = held_, entered = entered_, gate = gate_](LocalRequest) -> boost::asio::awaitable<HttpResponse> {
                  entered->store(true);
                  co_await gate->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
                  co_return HttpResponse::empty(200);
                });
    ServerOptions options;
    options.stop = stop_;
    auto port = start_local_ui_server(*runtime_, std::move(router), options);
    ASSERT_TRUE(port) << port.error().full_chain();
    port_ = *port;
  }

  std::shared_ptr<int> held_ = std::make_shared<int>(0);
  std::shared_ptr<std::atomic<bool>> entered_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<ServerStop> stop_ = ServerStop::create();
};

TEST_F(ServerStopTest, EveryConnectionClosesAndTheRouterIsReleased) {
  RawConnection idle(port_);
  RawConnection reading(port_);
  reading.send("POST /local-api/config HTTP/1.1\r\n" + testing::host_line(port_) + token_header() +
               "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  ASSERT_EQ(reading.read_head().status, 100);
  auto stream = open_stream();
  RawConnection busy(port_);
  busy.send(http_request(port_, "GET", "/test/held"));
  ASSERT_TRUE(eventually([&] { return entered_->load(); }));

  stop_->request();
  for (auto* c : {&idle, &reading, stream.get()}) EXPECT_TRUE(c->peer_closed());
  EXPECT_TRUE(busy.peer_closed());  // closed while its handler still waits; the answer will go nowhere
  EXPECT_EQ(held_.use_count(), 2);

  gate_->try_send(boost::system::error_code{});
  stop_->wait_ended();
  EXPECT_EQ(held_.use_count(), 1);
  EXPECT_THROW(RawConnection{port_}, std::runtime_error);
  EXPECT_EQ(effects_.load(), 0);
  stop_->request();  // a second request does nothing
}

TEST(ServerStopWithoutServer, WaitingReturnsAtOnceWhenNoServerWasStartedWithIt) {
  const auto stop = ServerStop::create();
  stop->request();
  stop->wait_ended();
}

}  // namespace
}  // namespace orvit::localui
