#pragma once
// Plain request and reply records of the cloud HTTP clients, and the per-client transfer settings. No network
// library is visible here, so any code may include it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvit::cloud {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The value of the first header called `name` (ASCII case-insensitive), or nullptr.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

// True when `value` holds a byte below 0x20 or 0x7F: such a value could split or forge header lines.
bool has_control_chars(std::string_view value);

// One part of a multipart/form-data body. The data is either held in memory or streamed from `file_path`.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_path;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

// Which file a path named when it was written: a file the program staged in a folder that others may write to is
// opened again only when its path still leads, without a link, to this device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A request body read from a file while it is sent: `length` bytes from `offset`, with positioned reads of a few
// kilobytes at a time, so a body of any size never sits in memory. With `pinned`, the path must still name that
// file (no link on the last step), else the request fails with ErrorKind::kIo.
struct FileBodyRange {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::optional<FileIdentity> pinned;
};

// A request under construction. The client adds the default headers (`X-Orvit-Client`, user agent) itself.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Sent as is when present; without a `Content-Type` header none is sent.
  std::optional<std::string> body;
  // A multipart/form-data body (in place of `body`) when not empty.
  std::vector<MultipartPart> multipart;
  // A body streamed from a file (in place of `body`). The file must be a regular file; failing to open or read it
  // fails the request with ErrorKind::kIo.
  std::optional<FileBodyRange> body_file;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;

  HttpRequest& header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
  HttpRequest& json_body(std::string json_text) {
    header("Content-Type", "application/json");
    body = std::move(json_text);
    return *this;
  }
};

// The status line and headers of the final (non-1xx) reply.
struct HttpHead {
  int status = 0;
  HttpHeaders headers;
  // The body length when the reply announced one.
  std::optional<std::uint64_t> content_length;

  bool is_success() const { return status >= 200 && status <= 299; }
  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

// A reply read whole. When the transfer failed after the head arrived, `body` holds what came and `body_error`
// says why the rest did not.
struct HttpReply {
  HttpHead head;
  std::string body;
  std::optional<Error> body_error;

  int status() const { return head.status; }
};

// Transfer settings of one client. Every time-out is a field so tests can shorten it.
struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // Whole request, head and body; none means unlimited. A request's own time-out replaces it.
  std::optional<std::chrono::milliseconds> total_timeout{std::chrono::milliseconds{240'000}};
  // Longest silence between received pieces (head or body), whether or not a total limit is set; none means
  // unlimited. Time spent paused because the reader is behind does not count.
  std::optional<std::chrono::milliseconds> read_timeout;
  std::chrono::seconds tcp_keepalive{30};
  // An idle pooled connection older than this is not reused.
  std::chrono::seconds pool_idle_timeout{90};
  bool accept_gzip = true;
  bool tcp_nodelay = true;
  // Streamed bodies: received bytes held for a slow reader before the transfer pauses.
  std::size_t stream_buffer_bytes = 256 * 1024;
};

// Per-request time-outs of the upload-session and streaming-backup calls (each replaces the upload client's total).
struct UploadTimeouts {
  std::chrono::milliseconds init{30'000};
  std::chrono::milliseconds status{15'000};
  std::chrono::milliseconds chunk{120'000};
  std::chrono::milliseconds complete{45'000};
  std::chrono::milliseconds streaming_init{20'000};
  std::chrono::milliseconds streaming_chunk{45'000};
  std::chrono::milliseconds heartbeat{10'000};
  std::chrono::milliseconds seal{4'000};
  std::chrono::milliseconds remove{10'000};
};

// Limits of the live meeting WebSocket: each opening step, each frame sent (a stalled network must not hold the
// sender), and the wait for the service's Close.
struct LiveWsTimeouts {
  std::chrono::milliseconds connect{8'000};
  std::chrono::milliseconds tls_handshake{8'000};
  std::chrono::milliseconds upgrade{8'000};
  std::chrono::milliseconds write{5'000};
  std::chrono::milliseconds close{1'000};
  // The socket's send buffer in bytes; none leaves the system's size (tests make it small, so that a peer that
  // stops reading stalls the sender after a few frames rather than after megabytes).
  std::optional<int> send_buffer_bytes;
};

// The settings of the three clients of OrvitDesktopApiClient.
struct CloudClientSettings {
  // General calls.
  HttpClientSettings http;
  // Upload-session calls.
  HttpClientSettings upload_http;
  // Transcript export and audio downloads.
  HttpClientSettings download_http;
  // Per-request time-outs of the calls that set one (each replaces its client's total time-out).
  std::chrono::milliseconds translate_timeout{180'000};
  std::chrono::milliseconds reconciliation_timeout{420'000};
  UploadTimeouts uploads;
  LiveWsTimeouts live_ws;

  static CloudClientSettings defaults();
};

}  // namespace orvit::cloud
