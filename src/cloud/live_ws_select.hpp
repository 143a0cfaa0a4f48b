#pragma once
// live_ws_event_select: the streamer task's wait on three things at once: its stop signal, a tick, and the next
// event of its WebSocket. The WebSocket reads of Boost 1.81 cannot be cancelled short of closing the stream, so
// the stream's reader coroutine feeds a queue and this wait takes from that queue; cancelling a wait on the queue
// loses nothing (an event taken by a wait that lost the race is kept for the next turn).
//
// Ticks come every `tick_interval`, the first at once; ticks missed while the owner was busy are skipped, not
// made up. When several branches are ready, they are tried in a random order each turn, so none is starved.
//
// Not thread-safe: one owner task awaits it, one turn at a time. The stop signal may be sent from any thread.

#include <chrono>
#include <memory>
#include <optional>

#include "cloud/live_ws_stream.hpp"
#include "common/watch.hpp"

namespace orvit::cloud {

struct LiveWsSelected {
  enum class Branch { kStop, kTick, kEvent };
  Branch branch = Branch::kTick;
  // kStop: the signal's value now.
  bool stop_value = false;
  // kEvent: as LiveMeetingWsStream::next_json_event returns it.
  Result<std::optional<json>> event = std::optional<json>();
};

class LiveWsEventSources {
 public:
  // Watches `stop` from its current version on: only a send after this point is a change. The stream must
  // outlive this object.
  LiveWsEventSources(LiveMeetingWsStream& stream, std::shared_ptr<WatchValue<bool>> stop,
                     std::chrono::milliseconds tick_interval);
  ~LiveWsEventSources();
  LiveWsEventSources(const LiveWsEventSources&) = delete;
  LiveWsEventSources& operator=(const LiveWsEventSources&) = delete;

  struct State;

 private:
  friend Task<LiveWsSelected> live_ws_event_select(LiveWsEventSources& sources);
  std::unique_ptr<State> state_;
};

// Waits for the first of: the stop signal changed, the next tick is due, an event (or the end of the stream).
Task<LiveWsSelected> live_ws_event_select(LiveWsEventSources& sources);

}  // namespace orvit::cloud
