#pragma once
// One record stream from a named source. The stream asks the server for exactly the format it wants (the
// server's resampler does any rate change) and a fragment of about 20 ms, so blocks arrive steadily and small.
//
// Threads: `on_block` and `on_failure` run on the mainloop thread with the mainloop lock held; they must be short
// and must never call back into this stream or the connection. Construction and destruction happen on ordinary
// threads (never the mainloop thread). After the destructor returns no callback runs any more.

#include <pulse/stream.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/pulse/connection.hpp"
#include "common/error.hpp"

namespace orvit::audio::pulse {

enum class RecordFormat { kFloat32, kSigned16 };

struct RecordStreamSpec {
  std::string source_name;  // an exact source name; never empty (the caller resolves defaults itself)
  RecordFormat format = RecordFormat::kFloat32;
  std::uint32_t sample_rate_hz = 16000;
  std::uint8_t channels = 1;
  std::uint32_t fragment_ms = 20;
  std::string label;  // the stream's media name, seen in the server's client list
};

class RecordStream {
 public:
  // Raw little-endian bytes in the spec's format, whole frames; holes in the server's data arrive as silence.
  using BlockCallback = std::function<void(std::span<const std::byte>)>;
  // A started stream failed or was killed (its source went away); no block follows. Never called for a stream
  // whose open() or start() failed: that failure is the call's result only.
  using FailureCallback = std::function<void(const std::string& reason)>;

  // Connects the stream corked (no data flows until start()). The stream never follows the server to another
  // source: when its source disappears it fails instead, so it never records something other than what was asked.
  // Blocks up to the connection's time-out.
  static Result<std::unique_ptr<RecordStream>> open(std::shared_ptr<Connection> connection, RecordStreamSpec spec,
                                                    BlockCallback on_block, FailureCallback on_failure);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Uncorks the stream and waits for the server's acknowledgement (bounded).
  Status start();
  // Corks the stream (bounded wait); blocks may still be delivered until the server has acknowledged.
  Status stop();
  // A round trip to the server (bounded wait), then a wait of at most kSettleBound until everything the server had
  // captured for this stream by its answer (the answer's write index) has been delivered (the read index reaches
  // it). The stream goes on playing.
  Status settle();
  static constexpr std::chrono::milliseconds kSettleBound{2'000};

 private:
  RecordStream() = default;
  static void on_read(pa_stream* stream, size_t nbytes, void* self) noexcept;
  static void on_state(pa_stream* stream, void* self) noexcept;
  Status set_corked(bool corked);
  // Starts one stream operation that reports success (under the mainloop lock, while the stream is connected) and
  // waits for its answer (bounded); `failure` names it in the error.
  Status run_stream_operation(const std::function<pa_operation*(pa_stream_success_cb_t, void*)>& start,
                              const char* failure);

  std::shared_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  RecordStreamSpec spec_;
  BlockCallback on_block_;
  FailureCallback on_failure_;
  bool started_ = false;            // under the mainloop lock: start() succeeded, so a loss is reported
  bool failure_reported_ = false;   // mainloop thread only
  std::vector<std::byte> silence_;  // reused buffer for holes, mainloop thread only
};

}  // namespace orvit::audio::pulse
