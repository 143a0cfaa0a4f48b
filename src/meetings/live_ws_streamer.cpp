#include "meetings/live_ws_streamer.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud/live_ws_select.hpp"
#include "common/async_mutex.hpp"
#include "common/async_runtime.hpp"

namespace orvit::meetings {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using cloud::LiveMeetingWsStream;
using cloud::LiveWsSelected;
using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> g_next_token{0};

// The next event if it comes before `deadline`; none when the stream ended, failed or the time ran out.
asio::awaitable<std::optional<json>> next_event_before(LiveMeetingWsStream& stream, Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto first = co_await (stream.next_json_event() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return std::nullopt;
  auto& event = std::get<0>(first);
  if (!event || !*event) co_return std::nullopt;
  co_return std::move(**event);
}

// One running streamer: its inputs and its steps. Lives in the task's frame.
struct Streamer {
  DesktopRuntime& rt;
  const std::string& session_id;
  const LiveWsEventHandler& on_event;
  const LiveWsStreamerTiming& timing;
  LiveMeetingWsStream& stream;
  std::uint64_t token = 0;

  // The session's PCM from `offset`, at most `max_bytes`, read on the blocking pool.
  asio::awaitable<Result<CrashSafeAudioSpool::ByteSlice>> read_pcm(std::uint64_t offset, std::uint64_t max_bytes) {
    // Plain pointers in the closure: g++ 12 may destroy a closure inside a co_await expression twice.
    const CrashSafeAudioSpool* spool = &rt.spool;
    const std::string* id = &session_id;
    co_return co_await run_blocking(rt.runtime->blocking_pool(), [spool, id, offset, max_bytes] {
      return spool->read_raw_stereo_pcm_slice(*id, offset, max_bytes);
    });
  }

  // Step 3. False when the meeting is no longer this session's.
  bool register_stream(const std::shared_ptr<WatchValue<bool>>& stop) {
    token = g_next_token.fetch_add(1) + 1;
    return rt.state->with([&](RuntimeMutableState& s) {
      if (!s.active_meeting_is(session_id)) return false;
      s.live_ws_session_id = session_id;
      s.live_ws_token = token;
      s.live_stream_stop = stop;  // any earlier sender is dropped
      return true;
    });
  }

  // Step 6: only this task's own registration is cleared.
  void unregister() {
    rt.state->with([&](RuntimeMutableState& s) {
      if (s.live_ws_token != token) return;
      s.live_ws_token.reset();
      s.live_ws_session_id.reset();
      s.live_stream_stop.reset();
    });
  }

  // One tick; false when the task ends.
  asio::awaitable<bool> tick() {
    struct Seen {
      bool active = false;
      bool registered = false;
      std::uint64_t cursor = 0;
    };
    const Seen seen = rt.state->with([&](const RuntimeMutableState& s) {
      return Seen{s.active_meeting_is(session_id), s.live_ws_token == token, s.live_pcm_cursor};
    });
    if (!seen.active) {
      static_cast<void>(co_await stream.send_stop());
      co_await stream.close();
      co_return false;
    }
    if (!seen.registered) {
      // Another streamer took over the registration (perhaps for this very session): it carries the audio now,
      // and a stop message here could end the service's session under it.
      co_await stream.close();
      co_return false;
    }
    if (rt.audio->flags().meeting_paused.load()) co_return true;
    auto slice = co_await read_pcm(seen.cursor, kLiveFrameBytes);
    if (!slice || slice->bytes.empty()) co_return true;
    if (auto sent = co_await stream.send_pcm_binary(std::move(slice->bytes)); !sent) {
      spdlog::debug("live stream send failed: {}", sent.error().full_chain());
      co_return false;
    }
    rt.state->with([&](RuntimeMutableState& s) {
      if (!s.active_meeting_is(session_id)) return;
      s.live_pcm_cursor = slice->next_offset;
      s.live_last_progress_at = Clock::now();
    });
    co_return true;
  }

  bool other_session_active(const RuntimeMutableState& s) const {
    return s.active_meeting && s.active_meeting->session_id != session_id;
  }

  // The last audio from `cursor`, at most 2 s; a failed read or send is ignored.
  asio::awaitable<void> send_final_frame(std::uint64_t cursor) {
    auto slice = co_await read_pcm(cursor, kLiveFinalFrameBytes);
    if (!slice || slice->bytes.empty() || !co_await stream.send_pcm_binary(std::move(slice->bytes))) co_return;
    rt.state->with([&](RuntimeMutableState& s) {
      if (!other_session_active(s)) s.live_pcm_cursor = slice->next_offset;
    });
  }

  // Step 5, under the live cloud lock: the last audio, the stop message, the final events, the close, all within
  // the stop limit (the connection is dropped when it runs out).
  asio::awaitable<void> stop_sequence() {
    AsyncMutex::Guard lock = co_await rt.live_cloud_lock->lock();
    stream.drop_at(Clock::now() + timing.stop_limit);
    // Once a meeting of another session is active (started while this task waited for the lock), the shared cursor
    // is that meeting's: reading this session's audio from it would send the wrong audio, and writing it would
    // skip the new meeting's first minutes. The final frame is then left out; the final upload carries it.
    const std::optional<std::uint64_t> cursor =
        rt.state->with([&](const RuntimeMutableState& s) -> std::optional<std::uint64_t> {
          if (other_session_active(s)) return std::nullopt;
          return s.live_pcm_cursor;
        });
    if (cursor) co_await send_final_frame(*cursor);
    static_cast<void>(co_await stream.send_stop());
    const auto deadline = Clock::now() + timing.stop_drain;
    while (auto event = co_await next_event_before(stream, deadline)) {
      const bool stopped = live_event_type(*event) == "stopped";
      co_await on_event(std::move(*event));
      if (stopped) break;
    }
    co_await stream.close();
  }

  // Step 4.
  asio::awaitable<void> run(cloud::LiveWsEventSources& sources) {
    for (;;) {
      LiveWsSelected selected = co_await cloud::live_ws_event_select(sources);
      switch (selected.branch) {
        case LiveWsSelected::Branch::kStop:
          if (selected.stop_value) {
            co_await stop_sequence();
            co_return;
          }
          break;
        case LiveWsSelected::Branch::kTick:
          if (!co_await tick()) co_return;
          break;
        case LiveWsSelected::Branch::kEvent:
          // The stream ended or failed: no Close.
          if (!selected.event || !*selected.event) co_return;
          co_await on_event(std::move(**selected.event));
          break;
      }
    }
  }
};

// Marks the task's end however the frame goes away.
struct EndMark {
  std::shared_ptr<LiveWsStreamerEnd> end;
  ~EndMark() {
    if (end) end->mark_ended();
  }
};

struct Unregister {
  Streamer& streamer;
  ~Unregister() { streamer.unregister(); }
};

}  // namespace

asio::awaitable<void> LiveWsStreamerEnd::wait() {
  if (ended_.load()) co_return;
  co_await closed_.async_receive(asio::as_tuple(asio::use_awaitable));
}

void LiveWsStreamerEnd::mark_ended() {
  ended_.store(true);
  closed_.close();
}

asio::awaitable<void> live_ws_streamer_task(DesktopRuntime runtime, std::string session_id, std::string live_meeting_id,
                                            DesktopConfig config, LiveWsEventHandler on_event,
                                            LiveWsStreamerTiming timing, std::shared_ptr<LiveWsStreamerEnd> end) {
  const EndMark end_mark{std::move(end)};
  auto connected =
      co_await runtime.api->connect_live_meeting_stream(cloud::cloud_settings_from(config), live_meeting_id);
  if (!connected) {
    spdlog::info("live stream not opened: {}", connected.error().full_chain());
    co_return;
  }
  LiveMeetingWsStream& stream = *connected;
  Streamer streamer{runtime, session_id, on_event, timing, stream};

  auto first = co_await next_event_before(stream, Clock::now() + timing.ready_timeout);
  const std::string type = first ? live_event_type(*first) : std::string();
  if (type != "ready" && type != "session_started") {
    spdlog::info("live stream not ready (first event \"{}\"); closing", type);
    co_await stream.close();
    co_return;
  }

  // The stop signal is watched from before it is registered: a stop sent the moment the registration is visible
  // must still run the stop sequence.
  auto stop = WatchValue<bool>::create(false);
  cloud::LiveWsEventSources sources(stream, stop, timing.tick_interval);
  if (!streamer.register_stream(stop)) {
    co_await stream.close();
    co_return;
  }
  const Unregister unregister{streamer};
  co_await streamer.run(sources);
}

std::shared_ptr<LiveWsStreamerEnd> spawn_live_ws_streamer_task(const DesktopRuntime& runtime, std::string session_id,
                                                               std::string live_meeting_id, DesktopConfig config,
                                                               LiveWsEventHandler on_event,
                                                               LiveWsStreamerTiming timing) {
  auto end = std::make_shared<LiveWsStreamerEnd>(runtime.runtime->executor());
  runtime.runtime->spawn("live_ws_streamer_task",
                         live_ws_streamer_task(runtime, std::move(session_id), std::move(live_meeting_id),
                                               std::move(config), std::move(on_event), timing, end));
  return end;
}

}  // namespace orvit::meetings
