#include "cloud/live_ws_select.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "cloud/live_ws_impl.hpp"

namespace orvit::cloud {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct LiveWsEventSources::State {
  std::shared_ptr<LiveMeetingWsStream::Impl> stream;
  std::shared_ptr<WatchValue<bool>> stop;
  std::uint64_t seen_version = 0;
  std::shared_ptr<WakeChannel> stop_wake;  // one slot: "the signal may have changed"
  Clock::duration interval;
  Clock::time_point next_tick;
  std::minstd_rand order_source;

  // Each returns a result when its branch is ready now, without waiting.
  std::optional<LiveWsSelected> try_stop() {
    const std::uint64_t version = stop->version();
    if (version == seen_version) return std::nullopt;
    seen_version = version;
    LiveWsSelected out;
    out.branch = LiveWsSelected::Branch::kStop;
    out.stop_value = stop->get();
    return out;
  }

  std::optional<LiveWsSelected> try_tick() {
    const auto now = Clock::now();
    if (now < next_tick) return std::nullopt;
    // The next tick stays on the original schedule; ticks already past are skipped.
    const auto missed = (now - next_tick) / interval + 1;
    next_tick += missed * interval;
    return LiveWsSelected{};
  }

  std::optional<LiveWsSelected> try_event() {
    LiveMeetingWsStream::Impl& impl = *stream;
    if (!impl.stashed && !impl.ended) {
      impl.events.try_receive([&impl](boost::system::error_code ec, LiveWsRead item) {
        if (!ec) impl.stashed = std::move(item);
      });
    }
    if (!impl.stashed && !impl.ended) return std::nullopt;
    LiveWsSelected out;
    out.branch = LiveWsSelected::Branch::kEvent;
    if (impl.stashed) {
      out.event = std::move(*impl.stashed);
      impl.stashed.reset();
    }
    if (!out.event || !*out.event) impl.ended = true;
    return out;
  }

  // Returns once some branch may be ready. An event taken here is stashed for try_event.
  asio::awaitable<void> wait_any() {
    asio::steady_timer timer(co_await asio::this_coro::executor, next_tick);
    auto [order, timer_ec, stop_ec, event_ec, item] =
        co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred),
                                                         stop_wake->async_receive(asio::deferred),
                                                         stream->events.async_receive(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!event_ec) stream->stashed = std::move(item);
  }
};

LiveWsEventSources::LiveWsEventSources(LiveMeetingWsStream& stream, std::shared_ptr<WatchValue<bool>> stop,
                                       std::chrono::milliseconds tick_interval)
    : state_(std::make_unique<State>()) {
  state_->stream = stream.impl();
  state_->stop = std::move(stop);
  state_->seen_version = state_->stop->version();
  state_->stop_wake = std::make_shared<WakeChannel>(state_->stream->strand, 1);
  state_->interval = std::max<Clock::duration>(tick_interval, std::chrono::milliseconds{1});
  state_->next_tick = Clock::now();
  state_->order_source.seed(std::random_device{}());
  std::weak_ptr<WakeChannel> wake = state_->stop_wake;
  state_->stop->set_waker([wake] {
    if (auto channel = wake.lock()) channel->try_send(boost::system::error_code{});
  });
}

LiveWsEventSources::~LiveWsEventSources() { state_->stop->set_waker(nullptr); }

Task<LiveWsSelected> live_ws_event_select(LiveWsEventSources& sources) {
  LiveWsEventSources::State& state = *sources.state_;
  using Try = std::optional<LiveWsSelected> (LiveWsEventSources::State::*)();
  std::array<Try, 3> branches = {&LiveWsEventSources::State::try_stop, &LiveWsEventSources::State::try_tick,
                                 &LiveWsEventSources::State::try_event};
  for (;;) {
    std::shuffle(branches.begin(), branches.end(), state.order_source);
    for (const Try branch : branches) {
      if (auto ready = (state.*branch)()) co_return std::move(*ready);
    }
    co_await state.wait_any();
  }
}

}  // namespace orvit::cloud
