#pragma once
// CurlBridge: the one thread that drives every cloud transfer through libcurl's multi interface. Callers hand it a
// request and a sink; the sink hears about the transfer on the bridge thread. Nothing here blocks the caller:
// start, cancel and resume only queue a command and wake the thread. While no transfer runs the thread sleeps
// without a time-out. curl itself stays inside curl_bridge.cpp.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "cloud/http_types.hpp"
#include "common/error.hpp"

namespace orvit::cloud {

using TransferId = std::uint64_t;

// Receives one transfer's events, always on the bridge thread, one at a time, in this order: on_head at most once,
// on_body any number of times after it, on_done exactly once (also when the transfer never started, then possibly
// on the thread that called start). A sink must not block.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // The head of the final reply is complete.
  virtual void on_head(HttpHead head) = 0;
  // A piece of the body. Returning false refuses the piece without keeping it: the transfer pauses and the same
  // bytes come again after CurlBridge::resume.
  virtual bool on_body(std::string_view piece) = 0;
  // The transfer ended: success, a transport failure (ErrorKind::kTransport) or cancellation (kCancelled).
  virtual void on_done(Status result) = 0;
};

class CurlBridge {
 public:
  // The name of the bridge thread, as thread listings show it.
  static constexpr const char* kThreadName = "orvit-curl";

  // Starts the bridge thread. Throws std::runtime_error when libcurl cannot be set up (out of memory).
  static std::shared_ptr<CurlBridge> create();
  // Stops the thread; transfers still running end with kCancelled. Blocks until the thread has ended.
  ~CurlBridge();
  CurlBridge(const CurlBridge&) = delete;
  CurlBridge& operator=(const CurlBridge&) = delete;

  // A fresh id, so a caller can arm cancellation before the transfer may complete.
  TransferId next_id() { return next_id_.fetch_add(1) + 1; }
  // Queues the transfer. Header values with control characters are refused (on_done with an error), as is a
  // request whose easy handle cannot be set up. Thread-safe.
  void start(TransferId id, HttpRequest request, const HttpClientSettings& settings,
             std::shared_ptr<TransferSink> sink);
  // Aborts the transfer (its connection is closed, on_done gets kCancelled). Unknown or ended ids are ignored.
  void cancel(TransferId id);
  // Continues a transfer paused by a refused piece. Unknown ids are ignored.
  void resume(TransferId id);

  struct Impl;

 private:
  CurlBridge();
  std::atomic<TransferId> next_id_{0};
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvit::cloud
