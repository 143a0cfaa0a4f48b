#pragma once
// HttpClient: one configured cloud HTTP client (time-outs, keep-alive, pool age, compression) on the shared
// transfer thread. Calls are coroutines for the asynchronous runtime: they never block the calling thread, they
// complete on the caller's executor, and cancelling the awaiting operation (an Asio cancellation slot) aborts the
// transfer and closes its connection. Copies share the transfer thread and its connection pool.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "cloud/http_types.hpp"
#include "common/error.hpp"

namespace orvit::cloud {

// Every cloud call is a coroutine on the asynchronous runtime.
template <class T>
using Task = boost::asio::awaitable<T>;

class CurlBridge;
struct BodyStreamState;

// The body of a streamed reply, read piece by piece. Received bytes wait in a buffer of at most
// HttpClientSettings::stream_buffer_bytes (plus one piece); when it is full the transfer pauses until the reader
// catches up, so memory stays bounded for any size. Dropping the stream before its end aborts the transfer.
// One reader at a time.
class BodyStream {
 public:
  BodyStream() = default;
  explicit BodyStream(std::shared_ptr<BodyStreamState> state) : state_(std::move(state)) {}
  BodyStream(BodyStream&&) noexcept = default;
  BodyStream& operator=(BodyStream&& other) noexcept;
  ~BodyStream();

  // The next piece; std::nullopt at the end of the body; an error when the transfer failed (kTransport) or was
  // cancelled (kCancelled). Cancelling this wait aborts the transfer.
  boost::asio::awaitable<Result<std::optional<std::string>>> next();
  // Reads the rest of the body. A body longer than `max_bytes` is cut there and its transfer aborted (the stream
  // then reads as ended).
  boost::asio::awaitable<Result<std::string>> read_all(std::size_t max_bytes);

 private:
  void abort();
  std::shared_ptr<BodyStreamState> state_;
};

// A reply whose head has arrived and whose body is still to be read.
struct StreamedReply {
  HttpHead head;
  BodyStream body;
};

class HttpClient {
 public:
  HttpClient(std::shared_ptr<CurlBridge> bridge, HttpClientSettings settings);

  // Sends the request and reads the whole reply. A failure before the reply head arrived is an error (kTransport,
  // or kCancelled); a failure after it leaves the reply with HttpReply::body_error set. A task cancelled before it
  // sends (while it waited for something that cannot be cancelled) gets kCancelled and nothing is sent.
  boost::asio::awaitable<Result<HttpReply>> send(HttpRequest request) const;
  // Sends the request and completes as soon as the reply head has arrived; the body follows through the stream.
  boost::asio::awaitable<Result<StreamedReply>> open(HttpRequest request) const;

  const HttpClientSettings& settings() const { return *settings_; }
  const std::shared_ptr<CurlBridge>& bridge() const { return bridge_; }

 private:
  std::shared_ptr<CurlBridge> bridge_;
  std::shared_ptr<const HttpClientSettings> settings_;
};

}  // namespace orvit::cloud
