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

#include "audio/audio_device.hpp"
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
  // How much the server may hold for the stream while the program does not read it; 0: the server's default
  // (4 MiB, about a minute of 16 kHz float audio).
  std::uint32_t buffer_ms = 0;
};

class RecordStream {
 public:
  // Raw little-endian bytes in the spec's format, whole frames; holes in the server's data arrive as silence.
  //
  // The server drops what it captures while its buffer for the stream is full (the program did not read for
  // longer than the buffer holds), without a word and without counting it in the stream's indices. So after every
  // pause in reading of kReadPauseCheck or more, the stream asks the server how far it has captured: when the
  // server's buffer filled during the pause and it captured less than the pause's time, the rest was dropped. That
  // much silence is delivered as kLost blocks at the place of the drop (after the audio the server kept, before
  // what it captured once reading went on again), so the stream keeps the time.
  using BlockCallback = std::function<void(std::span<const std::byte>, BlockKind)>;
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
  static constexpr std::chrono::milliseconds kReadPauseCheck{250};

 private:
  RecordStream() = default;
  static void on_read(pa_stream* stream, size_t nbytes, void* self) noexcept;
  static void on_state(pa_stream* stream, void* self) noexcept;
  static void on_capture_position(pa_stream* stream, int success, void* self) noexcept;
  // Hands `length` bytes to `on_block_` as `kind` (mainloop thread; nothing may unwind into libpulse).
  void deliver(const void* data, std::size_t length, BlockKind kind) noexcept;
  // Delivers the dropped audio as silence once the stream has reached its place.
  void deliver_lost_audio_due() noexcept;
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

  // The drop check, mainloop thread only. A read is when a read callback began and how many bytes had been handed
  // over once it ended (what it handed over was all captured before it began).
  struct ReadMark {
    std::chrono::steady_clock::time_point at{};
    std::int64_t bytes = 0;
  };
  std::int64_t delivered_bytes_ = 0;  // what the server sent and `on_block_` got, in the server's byte count
  ReadMark last_read_;                // the previous read callback's start; `at` unset before the first
  ReadMark pause_from_;               // the read before the pause being checked
  std::chrono::steady_clock::time_point pause_until_{};  // when the check's question went out
  pa_operation* position_query_ = nullptr;               // the check's question to the server, while unanswered
  std::int64_t lost_at_ = 0;                             // the stream position where the dropped audio belongs
  std::uint64_t lost_bytes_ = 0;                         // dropped audio not yet delivered as silence
};

}  // namespace orvit::audio::pulse
