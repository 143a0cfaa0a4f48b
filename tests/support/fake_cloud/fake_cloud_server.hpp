#pragma once
// FakeCloudServer: a stand-in for the cloud service on 127.0.0.1 (port 0 by default), served by Beast on a thread
// of its own. It answers the service's endpoints with realistic replies from in-memory state, records every request
// (method, raw target, headers, body), and can be told to answer one request differently: an error status, an
// HTML error page, a slow or stalled reply, or a connection cut mid-body.
//
// Grows by routes: `route` adds (or replaces) a handler for a method and a path pattern; later features add their
// endpoints the same way (see fake_cloud_routes.cpp). All members are thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace orvit::fake_cloud {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, still percent-encoded
  std::string path;    // target before "?"
  std::string query;   // target after "?"
  Headers headers;
  std::string body;
  int connection = 0;  // the connection it came over: 1 for the first the server accepted, then 2, ...

  // The first header called `name` (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // The percent-decoded value of query key `key`.
  std::optional<std::string> query_param(std::string_view key) const;
};

// Holds a reply back until the test opens it: an answer that comes exactly when the test wants it, however slow
// the machine.
struct ReplyGate {
  std::atomic<bool> open{false};
};

// What the server answers, and how it puts it on the wire.
struct FakeReply {
  int status = 200;
  Headers headers;
  std::string body;
  // Wait before sending anything.
  std::chrono::milliseconds head_delay{0};
  // When set, wait (after the delay) until it is open before sending anything.
  std::shared_ptr<ReplyGate> head_gate;
  // Send nothing at all and hold the connection until the client gives up.
  bool stall_before_head = false;
  // Answer with bytes that are not HTTP and close: the request fails before any reply head.
  bool garble_head = false;
  // Body in pieces of this many bytes (0: one write), with a pause between pieces (a slow, steady reply).
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds piece_delay{0};
  // After this many body bytes: stop sending and hold the connection (stalled) ...
  std::optional<std::size_t> stall_after_bytes;
  // ... or close the connection although Content-Length promised more (cut).
  std::optional<std::size_t> cut_after_bytes;

  static FakeReply json(int status, const orvit::json& value);
  static FakeReply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static FakeReply html(int status, std::string page);
  static FakeReply empty(int status);
  // A transport failure before the reply head (see garble_head).
  static FakeReply garbled();
};

// One part of a multipart/form-data body as the fake received it.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};
// The parts of a multipart/form-data request, in order; empty when the body is not one.
std::vector<FormPart> parse_multipart(const RecordedRequest& request);

// An upload session as the fake keeps it (both kinds: chunked and streaming).
struct UploadSessionView {
  std::string id;
  orvit::json init;  // the body of its init request
  bool streaming = false;
  std::map<std::uint64_t, std::string> chunks;  // by index, any sizes
  bool completed = false;
  std::string assembled;  // what complete put together (WAV header repaired when asked)
  std::optional<std::string> finalized_transcript_id;
  std::vector<orvit::json> heartbeats;
  std::vector<orvit::json> seals;
  bool deleted = false;  // its bytes are dropped with it
};

// A live meeting as the fake keeps it.
struct LiveAppendView {
  std::string query;  // raw, as sent
  std::string body;
};
struct LiveMeetingView {
  std::string id;
  orvit::json start;  // the body of its start request
  std::vector<LiveAppendView> appends;
  std::optional<RecordedRequest> finalize;
};

// How the fake's live WebSocket ("/api/meetings/live/{id}/stream") behaves for one meeting.
struct LiveWsScript {
  enum class FirstEvent { kReady, kSessionStarted, kOther, kNone };
  FirstEvent first = FirstEvent::kReady;
  // Sent right after the first event.
  std::vector<orvit::json> events_after_first;
  // On {"type":"stop"}: these events, then {"type":"stopped"} unless `send_stopped` is false (silence).
  std::vector<orvit::json> events_on_stop;
  bool send_stopped = true;
  // False: after the stop message the fake reads nothing more and never answers a Close; it only notices the
  // client dropping the connection.
  bool answer_close = true;
  // True: after the first events the fake reads nothing more, with a receive buffer as small as the system allows,
  // so the client's sends stall once the socket buffers are full (a network that stops carrying data).
  bool read_nothing = false;
};

// One frame the client sent on a live WebSocket.
struct LiveWsFrame {
  enum class Kind { kText, kBinary, kPong, kClose };
  Kind kind;
  std::string data;
};
// One live WebSocket connection: its upgrade request and what came over it.
struct LiveWsConnection {
  RecordedRequest handshake;
  std::vector<LiveWsFrame> frames;
  bool ended = false;  // the connection is over (closed by either side, or dropped)

  std::vector<LiveWsFrame> frames_of(LiveWsFrame::Kind kind) const;
};

// Decoded path parameters, one per "{}" segment of the route pattern.
using PathParams = std::vector<std::string>;
using Handler = std::function<FakeReply(const RecordedRequest&, const PathParams&)>;

class FakeCloudServer {
 public:
  // A bearer the server accepts from the start.
  static constexpr const char* kTestToken = "tok_test";

  // Listens on 127.0.0.1:`port` (0: any free port) with the default routes installed. Throws on a bind failure.
  static std::unique_ptr<FakeCloudServer> start(std::uint16_t port = 0);
  ~FakeCloudServer();  // stops the server and closes every connection

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:{port}"

  // Adds a route; a later route for the same method and pattern wins. Pattern segments "{}" match one segment.
  void route(std::string method, std::string pattern, Handler handler);
  // Answers the next `times` requests of `method` on `path` (raw, without query) with `reply` instead of the route;
  // times < 0 means every request from now on. A "{}" segment in `path` matches any one segment.
  void override_next(std::string method, std::string path, FakeReply reply, int times = 1);
  void clear_overrides();

  std::vector<RecordedRequest> requests() const;
  // The requests whose path equals `path`.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Connections that the client closed while the server was holding or sending a reply.
  int client_aborts() const;

  // Keeps request bodies in the records (the default); a benchmark moving large files turns it off.
  void set_record_bodies(bool keep);

  // The in-memory service state behind the default routes, as JSON (for checks).
  orvit::json glossary() const;
  std::optional<orvit::json> transcript(std::string_view id) const;

  // Upload sessions. "chunkBytes" in init and status replies is `value` (null leaves the key out; any JSON).
  void set_upload_chunk_bytes(orvit::json value);
  std::optional<UploadSessionView> upload_session(std::string_view id) const;
  std::vector<std::string> upload_session_ids() const;
  // A session as the streaming backup would have left it: chunks at indices 0, 1, ... of the given sizes, taken
  // from the start of `bytes`. Returns its id.
  std::string stage_upload_session(const std::string& bytes, const std::vector<std::size_t>& chunk_sizes,
                                   bool streaming = true);

  // Live meetings and their WebSocket.
  std::optional<LiveMeetingView> live_meeting(std::string_view id) const;
  // Opens a live meeting as its start call would; returns the id.
  std::string create_live_meeting(std::string title = "Live meeting");
  void script_live_ws(std::string meeting_id, LiveWsScript script);
  std::vector<LiveWsConnection> live_ws_connections(std::string_view meeting_id) const;
  // To every open connection of the meeting: a JSON text event, a Ping, or a cut (connection reset, no Close).
  void push_live_event(std::string_view meeting_id, const orvit::json& event);
  void ping_live(std::string_view meeting_id, std::string payload);
  void cut_live(std::string_view meeting_id);

  struct Impl;

 private:
  FakeCloudServer();
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvit::fake_cloud
