// The live meeting WebSocket client: where it connects, what it sends in the upgrade, each opening failure, and
// the open stream's events, frames, pings and close, against the fake service.

#include <gmock/gmock.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <fstream>

#include "cloud_fixture.hpp"
#include "fake_cloud/tls_front_proxy.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit::cloud::testing {
namespace {

using fake_cloud::LiveWsConnection;
using fake_cloud::LiveWsFrame;
using fake_cloud::LiveWsScript;
using testing_support::eventually;

TEST(LiveWsEndpoint, FromTheServerUrl) {
  struct Case {
    std::string server_url;
    bool tls;
    std::string host;
    std::uint16_t port;
    std::string host_header;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", false, "127.0.0.1", 8080, "127.0.0.1:8080"},
      {"https://cloud.orvit.example", true, "cloud.orvit.example", 443, "cloud.orvit.example"},
      {"https://cloud.orvit.example:443/", true, "cloud.orvit.example", 443, "cloud.orvit.example"},
      {"http://cloud.orvit.example", false, "cloud.orvit.example", 80, "cloud.orvit.example"},
      {"cloud.orvit.example:9443", true, "cloud.orvit.example", 9443, "cloud.orvit.example:9443"},
      {"https://[::1]:8443", true, "::1", 8443, "[::1]:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_url);
    CloudSettings settings;
    settings.server_url = c.server_url;
    settings.dictation_language = "  ";
    const auto endpoint = live_ws_endpoint(settings, "live 1/2");
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().full_chain();
    EXPECT_EQ(endpoint->tls, c.tls);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->host_header, c.host_header);
    EXPECT_EQ(endpoint->target,
              "/api/meetings/live/live%201%2F2/stream?sampleRate=16000&channels=2&language=auto&mode=flagship");
  }
  CloudSettings settings;
  settings.server_url = "https://x.example";
  settings.dictation_language = " pt BR ";
  settings.meeting_mode = "ultra";
  EXPECT_EQ(live_ws_endpoint(settings, "l")->target,
            "/api/meetings/live/l/stream?sampleRate=16000&channels=2&language=pt+BR&mode=ultra");
  for (const auto& [url, message] : std::vector<std::pair<std::string, std::string>>{
           {"http://:8080", "Live WS URL missing host"}, {"https://bad host", "Invalid live WebSocket URL"}}) {
    settings.server_url = url;
    const auto refused = live_ws_endpoint(settings, "l");
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error().message(), message);
  }
}

class LiveWs : public CloudTest {
 protected:
  void SetUp() override { meeting_ = server_->create_live_meeting("Live"); }

  Result<LiveMeetingWsStream> connect(const CloudSettings& settings) {
    return run(client_.connect_live_meeting_stream(settings, meeting_));
  }
  LiveMeetingWsStream open() {
    auto stream = connect(signed_in());
    EXPECT_TRUE(stream.has_value()) << stream.error().full_chain();
    return stream ? std::move(*stream) : LiveMeetingWsStream();
  }
  std::optional<json> next(LiveMeetingWsStream& stream) {
    auto event = run(stream.next_json_event());
    EXPECT_TRUE(event.has_value()) << event.error().full_chain();
    return event ? *event : std::nullopt;
  }
  LiveWsConnection connection(std::size_t index = 0) const {
    const auto all = server_->live_ws_connections(meeting_);
    return index < all.size() ? all[index] : LiveWsConnection{};
  }

  std::string meeting_;
};

TEST_F(LiveWs, UpgradeCarriesOnlyTheCredentialAndOneWorkspaceHeader) {
  auto stream = open();
  ASSERT_TRUE(eventually([&] { return !server_->live_ws_connections(meeting_).empty(); }));
  const auto handshake = connection().handshake;
  EXPECT_EQ(handshake.path, "/api/meetings/live/" + meeting_ + "/stream");
  EXPECT_EQ(handshake.query, "sampleRate=16000&channels=2&language=auto&mode=flagship");
  EXPECT_EQ(handshake.header("Host"), "127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_EQ(handshake.header("Authorization"), std::string("Bearer ") + FakeCloudServer::kTestToken);
  EXPECT_EQ(handshake.header("X-Orvit-Skip-Org"), "1");
  EXPECT_EQ(handshake.header("X-Orvit-Org-Id"), std::nullopt);
  EXPECT_EQ(handshake.header("X-Orvit-Client"), std::nullopt);
  EXPECT_EQ(handshake.header("User-Agent"), std::nullopt);
  EXPECT_EQ(next(stream), (json{{"type", "ready"}}));

  auto in_org = connect(signed_in(" org_2 "));
  ASSERT_TRUE(in_org.has_value());
  ASSERT_TRUE(eventually([&] { return server_->live_ws_connections(meeting_).size() == 2; }));
  EXPECT_EQ(connection(1).handshake.header("X-Orvit-Org-Id"), "org_2");
  EXPECT_EQ(connection(1).handshake.header("X-Orvit-Skip-Org"), std::nullopt);
}

// A plain listener that accepts and never says anything.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
      if (!ec) held_ = std::move(socket);
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentListener() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::optional<boost::asio::ip::tcp::socket> held_;
  std::thread thread_;
};

// A listener whose accept queue (length 0) already holds one connection nobody accepts: the kernel drops further
// connection attempts, so a connect hangs until its limit.
class FullListener {
 public:
  FullListener() : acceptor_(io_), filler_(io_) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen(0);
    filler_.connect(acceptor_.local_endpoint());
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket filler_;
};

TEST_F(LiveWs, EachOpeningStepFailsWithItsOwnMessage) {
  SilentListener silent;
  FullListener full;
  auto proxy = fake_cloud::TlsFrontProxy::start(server_->port());
  FakeReply stall = FakeReply::empty(200);
  stall.stall_before_head = true;
  const std::string stream_path = "/api/meetings/live/{}/stream";

  struct Case {
    std::string name;
    std::string server_url;
    std::function<void(CloudSettings&)> arrange;
    std::string message;
    std::optional<int> status = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"signed out", server_->url(), [](CloudSettings& s) { s.bearer = " "; }, "Sign in to Orvit Desktop first"},
      {"bearer with a line break", server_->url(), [](CloudSettings& s) { s.bearer = "tok\nX-Evil: 1"; },
       "Invalid Authorization header"},
      {"closed port", "http://127.0.0.1:1", [](CloudSettings&) {}, "Live WS TCP connect error"},
      {"connection never accepted", "http://127.0.0.1:" + std::to_string(full.port()), [](CloudSettings&) {},
       "Live WS TCP connect timeout"},
      {"listener that never speaks TLS", "https://127.0.0.1:" + std::to_string(silent.port()), [](CloudSettings&) {},
       "Live WS TLS handshake timeout"},
      {"self-signed certificate", "https://localhost:" + std::to_string(proxy->port()), [](CloudSettings&) {},
       "Live WS TLS handshake failed"},
      {"upgrade refused", server_->url(), [](CloudSettings& s) { s.bearer = "tok_wrong"; }, "Live WS upgrade rejected",
       401},
      {"upgrade never answered", server_->url(),
       [&](CloudSettings&) { server_->override_next("GET", stream_path, stall); }, "Live WS upgrade timeout"},
      {"workspace id with a control character is left out", server_->url(),
       [](CloudSettings& s) { s.active_org_id = "org\x01"; }, "Live WS upgrade rejected", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudSettings settings = signed_in();
    settings.server_url = c.server_url;
    c.arrange(settings);
    const auto stream = connect(settings);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().message(), c.message);
    EXPECT_EQ(stream.error().http_status(), c.status);
  }
  const auto last = server_->requests_to("/api/meetings/live/" + meeting_ + "/stream").back();
  EXPECT_EQ(last.header("X-Orvit-Org-Id"), std::nullopt);
  EXPECT_EQ(last.header("X-Orvit-Skip-Org"), std::nullopt);
}

// wss through TLS in front of the fake, with its certificate trusted the way the system store is found.
TEST_F(LiveWs, SecureStreamVerifiesTheServiceCertificate) {
  auto proxy = fake_cloud::TlsFrontProxy::start(server_->port());
  const auto bundle = std::filesystem::temp_directory_path() / ("orvit-ca-" + uuid::v4_simple() + ".pem");
  std::ofstream(bundle) << proxy->certificate_pem();
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);

  CloudSettings settings = signed_in();
  settings.server_url = "https://localhost:" + std::to_string(proxy->port());
  auto stream = connect(settings);
  // The certificate names localhost only: the same service by its address is refused.
  CloudSettings by_address = settings;
  by_address.server_url = "https://127.0.0.1:" + std::to_string(proxy->port());
  const auto wrong_name = connect(by_address);
  ::unsetenv("SSL_CERT_FILE");
  std::filesystem::remove(bundle);

  ASSERT_TRUE(stream.has_value()) << stream.error().full_chain();
  EXPECT_EQ(next(*stream), (json{{"type", "ready"}}));
  EXPECT_EQ(connection().handshake.header("Host"), "localhost:" + std::to_string(proxy->port()));
  ASSERT_TRUE(run(stream->send_pcm_binary(std::string(4000, 'x'))).has_value());
  ASSERT_TRUE(eventually([&] { return connection().frames_of(LiveWsFrame::Kind::kBinary).size() == 1; }));
  ASSERT_FALSE(wrong_name.has_value());
  EXPECT_EQ(wrong_name.error().message(), "Live WS TLS handshake failed");
}

TEST_F(LiveWs, EventsFramesAndPings) {
  LiveWsScript script;
  script.first = LiveWsScript::FirstEvent::kSessionStarted;
  script.events_on_stop = {json{{"type", "final"}, {"text", "bye"}}};
  server_->script_live_ws(meeting_, script);
  auto stream = open();
  EXPECT_EQ(next(stream)->at("type"), "session_started");

  server_->push_live_event(meeting_, json{{"type", "partial"}, {"text", "hel"}});
  server_->push_live_event(meeting_, json{{"type", "partial"}, {"text", "hello"}});
  EXPECT_EQ(next(stream)->at("text"), "hel");
  EXPECT_EQ(next(stream)->at("text"), "hello");

  // Answered while nobody is waiting for an event: the reader runs all the time.
  server_->ping_live(meeting_, "keepalive-7");
  ASSERT_TRUE(eventually([&] { return !connection().frames_of(LiveWsFrame::Kind::kPong).empty(); }));
  EXPECT_EQ(connection().frames_of(LiveWsFrame::Kind::kPong).at(0).data, "keepalive-7");

  const std::string final_frame(128'000, '\x11');
  ASSERT_TRUE(run(stream.send_pcm_binary(std::string(32'000, '\x22'))).has_value());
  ASSERT_TRUE(run(stream.send_pcm_binary(final_frame)).has_value());
  ASSERT_TRUE(run(stream.send_stop()).has_value());
  EXPECT_EQ(next(stream)->at("type"), "final");
  EXPECT_EQ(next(stream)->at("type"), "stopped");
  run(stream.close());
  ASSERT_TRUE(eventually([&] { return connection().ended; }));
  const auto frames = connection().frames;
  const auto binary = connection().frames_of(LiveWsFrame::Kind::kBinary);
  ASSERT_EQ(binary.size(), 2u) << "one frame per send, never fragmented";
  EXPECT_EQ(binary[0].data.size(), 32'000u);
  EXPECT_EQ(binary[1].data, final_frame);
  EXPECT_EQ(connection().frames_of(LiveWsFrame::Kind::kText).at(0).data, R"({"type":"stop"})");
  ASSERT_FALSE(connection().frames_of(LiveWsFrame::Kind::kClose).empty());
  EXPECT_EQ(connection().frames_of(LiveWsFrame::Kind::kClose).at(0).data, "") << "no code, no reason";
  EXPECT_EQ(next(stream), std::nullopt);
}

TEST_F(LiveWs, CloseGivesUpOnAServiceThatNeverAnswers) {
  LiveWsScript script;
  script.send_stopped = false;
  script.answer_close = false;
  server_->script_live_ws(meeting_, script);
  auto stream = open();
  ASSERT_TRUE(run(stream.send_stop()).has_value());
  ASSERT_TRUE(eventually([&] { return !connection().frames_of(LiveWsFrame::Kind::kText).empty(); }));
  run(stream.close());  // returns after the close limit
  EXPECT_TRUE(eventually([&] { return connection().ended; })) << "the connection was dropped";
  EXPECT_FALSE(run(stream.send_pcm_binary("x")).has_value());
}

TEST_F(LiveWs, ACutConnectionEndsTheEventsWithAnError) {
  auto stream = open();
  EXPECT_EQ(next(stream)->at("type"), "ready");
  server_->cut_live(meeting_);
  const auto event = run(stream.next_json_event());
  ASSERT_FALSE(event.has_value());
  EXPECT_THAT(event.error().message(), ::testing::StartsWith("Live WS stream error: "));
  EXPECT_EQ(event.error().kind(), ErrorKind::kTransport);
  const auto after = run(stream.next_json_event());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, std::nullopt);
}

}  // namespace
}  // namespace orvit::cloud::testing
