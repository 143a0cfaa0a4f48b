#pragma once
// LiveMeetingWsStream: one open live-meeting WebSocket (binary PCM up, JSON events down). Opened by
// OrvitDesktopApiClient::connect_live_meeting_stream; no Beast or TLS header is visible here.
//
// Threads: the connection lives on a strand of its own. One reader coroutine on that strand reads every frame
// from the moment the stream opens: text frames that hold JSON go into a bounded queue, pings are answered with
// a pong carrying the same payload (while the reader runs, whatever the owner is doing), a Close or the end of
// the connection ends the queue. The members below may be awaited from any executor, one at a time (the owning
// task's); each send runs on the strand. Dropping the stream drops the connection without a Close.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_settings.hpp"
#include "cloud/http_client.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace orvit::cloud {

// Where the live stream of a meeting is opened. The normalized server URL's "https://" becomes "wss://", "http://"
// becomes "ws://", anything else gets "wss://" in front; then "/api/meetings/live/{id}/stream" and the query
// sampleRate, channels, language (trimmed, "auto" when blank) and mode, form-encoded.
struct LiveWsEndpoint {
  bool tls = false;
  std::string host;         // decoded, without brackets: what is resolved and verified
  std::uint16_t port = 0;   // the explicit port, else 443 with TLS and 80 without
  std::string host_header;  // the host as written, with the port when it is not the default
  std::string target;       // path and query
};
// Fails with "Invalid live WebSocket URL", "Live WS URL missing host" or "Invalid WS client request".
Result<LiveWsEndpoint> live_ws_endpoint(const CloudSettings& settings, std::string_view live_meeting_id);

class LiveMeetingWsStream {
 public:
  struct Impl;
  LiveMeetingWsStream() = default;  // no connection; only to be assigned an open stream
  explicit LiveMeetingWsStream(std::shared_ptr<Impl> impl);
  LiveMeetingWsStream(LiveMeetingWsStream&&) noexcept;
  LiveMeetingWsStream& operator=(LiveMeetingWsStream&&) noexcept;
  ~LiveMeetingWsStream();

  // The next JSON event; none once the service closed the stream or the connection ended (and on every call
  // after that); the error "Live WS stream error: {}" when reading failed (kTransport).
  Task<Result<std::optional<json>>> next_json_event();
  // One Binary frame (never fragmented); error "Live WS PCM send failed". Each send (this one and the stop) that
  // takes longer than the client's write limit drops the connection.
  Task<Status> send_pcm_binary(std::string pcm);
  // The Text frame {"type":"stop"}; error "Live WS stop send failed".
  Task<Status> send_stop();
  // Sends a Close frame without code or reason and waits for the service's Close for at most the client's close
  // limit (1 s), then drops the connection. Never fails.
  Task<void> close();
  // From now on, the connection is dropped at `deadline` unless it ended before: whatever is then in progress (a
  // send, the wait for an event or for the Close) ends at once. Returns at once.
  void drop_at(std::chrono::steady_clock::time_point deadline);

  // For the select of the streamer task (live_ws_event_select).
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvit::cloud
