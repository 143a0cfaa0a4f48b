#pragma once
// The fake cloud's live meeting WebSocket (internal to the fake cloud): accepts upgrades on
// "/api/meetings/live/{id}/stream", plays the meeting's script, records every frame, and lets tests push events,
// pings and cuts into open connections. Connections run on the server's io thread; the public members are
// thread-safe.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_cloud/fake_cloud_server.hpp"

namespace orvit::fake_cloud {

class FakeLiveWsHub {
 public:
  explicit FakeLiveWsHub(boost::asio::io_context& io) : io_(io) {}

  // The meeting id of a live stream path, or none for any other path.
  static std::optional<std::string> stream_meeting_id(std::string_view path);

  // Accepts the upgrade and serves the connection until it ends. Server thread.
  boost::asio::awaitable<void> serve(boost::beast::tcp_stream stream,
                                     boost::beast::http::request<boost::beast::http::string_body> upgrade,
                                     RecordedRequest handshake, std::string meeting_id);

  void script(std::string meeting_id, LiveWsScript script);
  std::vector<LiveWsConnection> connections(std::string_view meeting_id) const;
  void push(std::string_view meeting_id, const orvit::json& event);
  void ping(std::string_view meeting_id, std::string payload);
  void cut(std::string_view meeting_id);

  struct Connection;

 private:
  std::vector<std::shared_ptr<Connection>> open_connections(std::string_view meeting_id) const;
  LiveWsScript script_for(const std::string& meeting_id) const;

  boost::asio::io_context& io_;
  mutable std::mutex mutex_;  // guards the maps and every connection's record
  std::map<std::string, LiveWsScript, std::less<>> scripts_;
  std::map<std::string, std::vector<std::shared_ptr<Connection>>, std::less<>> connections_;
};

}  // namespace orvit::fake_cloud
