#pragma once
// live_ws_streamer_task: streams one live meeting's audio from its spool WAV over the live WebSocket and hands the
// service's events to the caller. It connects, waits for the service to declare the session ready, registers in
// the runtime state (session id, a token of its own, the stop sender), then every tick sends the new audio the
// spool holds (so the stream and the recording never disagree), and on its stop signal sends the last audio and
// the stop message, drains the final events and closes, holding the live cloud lock for that sequence, which ends
// within its limit whatever the network does.
//
// Every failure simply ends the task: the audio stays in the spool, and the chunk-append loop and the final
// upload deliver it (the cursor only moves after a successful send).

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "runtime/config.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::meetings {

// At most this much PCM (0.5 s of 16 kHz 16-bit stereo) per regular frame ...
constexpr std::uint64_t kLiveFrameBytes = 32'000;
// ... and for the final frame of the stop sequence (2 s).
constexpr std::uint64_t kLiveFinalFrameBytes = 128'000;

// The streamer's time limits; tests shorten them.
struct LiveWsStreamerTiming {
  std::chrono::milliseconds ready_timeout{5'000};  // for the first event
  std::chrono::milliseconds tick_interval{120};    // between audio sends
  std::chrono::milliseconds stop_drain{1'800};     // for the final events after the stop message
  // For the whole stop sequence once the lock is held (final frame, stop message, drain, close): when it runs
  // out, the connection is dropped, so a stalled network never holds the lock, and the finalize, for longer.
  std::chrono::milliseconds stop_limit{5'000};
};

// Receives every event after the ready handshake, one at a time; the streamer waits for it before going on.
using LiveWsEventHandler = std::function<boost::asio::awaitable<void>(json event)>;

// The "type" of a live event; empty when it is missing or not a string.
inline std::string live_event_type(const json& event) { return string_member(event, "type").value_or(""); }

// The end of one streamer task: set once the task is over and its registration cleared (whichever way it ended).
// Thread-safe; any number of waiters.
class LiveWsStreamerEnd {
 public:
  explicit LiveWsStreamerEnd(boost::asio::any_io_executor executor) : closed_(executor, 0) {}
  bool ended() const { return ended_.load(); }
  // Completes at once when the task has ended, else when it ends.
  boost::asio::awaitable<void> wait();
  // The task's own call, once, at its very end.
  void mark_ended();

 private:
  std::atomic<bool> ended_{false};
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> closed_;
};

// The task itself (see the top of this file). `on_event` is DesktopRuntime::apply_live_ws_event bound to this
// meeting in the program, a recorder in tests. `end` is marked when the task is over.
boost::asio::awaitable<void> live_ws_streamer_task(DesktopRuntime runtime, std::string session_id,
                                                   std::string live_meeting_id, DesktopConfig config,
                                                   LiveWsEventHandler on_event, LiveWsStreamerTiming timing,
                                                   std::shared_ptr<LiveWsStreamerEnd> end);

// Spawns live_ws_streamer_task on the runtime; the returned end lets a finalize wait for it.
std::shared_ptr<LiveWsStreamerEnd> spawn_live_ws_streamer_task(const DesktopRuntime& runtime, std::string session_id,
                                                               std::string live_meeting_id, DesktopConfig config,
                                                               LiveWsEventHandler on_event,
                                                               LiveWsStreamerTiming timing = {});

}  // namespace orvit::meetings
