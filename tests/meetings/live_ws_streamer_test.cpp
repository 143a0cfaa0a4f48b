// The live streamer task on a real DesktopRuntime and a real spool in a scratch directory, against the fake
// service's WebSocket.

#include "meetings/live_ws_streamer.hpp"

#include <gmock/gmock.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "common/async_mutex.hpp"
#include "fake_cloud/fake_cloud_server.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit::meetings {
namespace {

using fake_cloud::FakeCloudServer;
using fake_cloud::LiveWsConnection;
using fake_cloud::LiveWsFrame;
using fake_cloud::LiveWsScript;
using testing_support::eventually;

constexpr std::uint64_t kBytesPerSecond = 64'000;

class LiveStreamer : public testing_support::DesktopRuntimeTest {
 protected:
  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    server_ = FakeCloudServer::start();
    cloud::CloudClientSettings client = cloud::CloudClientSettings::defaults();
    client.live_ws.connect = client.live_ws.tls_handshake = client.live_ws.upgrade = std::chrono::milliseconds{2000};
    client.live_ws.close = std::chrono::milliseconds{300};
    rt_->api = std::make_shared<cloud::OrvitDesktopApiClient>(client);
    config_ = rt_->config->copy();
    config_.server_url = server_->url();
    config_.session_token = FakeCloudServer::kTestToken;
    timing_.ready_timeout = std::chrono::milliseconds{300};
    timing_.stop_drain = std::chrono::milliseconds{1800};

    auto begun = rt_->spool.begin_session("Standup", "Zoom", 16'000, 2);
    ASSERT_TRUE(begun.has_value()) << begun.error().full_chain();
    session_id_ = begun->meta.session_id;
    writer_.emplace(std::move(begun->writer));
    rt_->state->with([&](RuntimeMutableState& s) { s.active_meeting = writer_->meta(); });
    meeting_ = server_->create_live_meeting();
  }

  void TearDown() override {
    // Every task ends before the runtime goes: its meeting stops being active.
    rt_->state->with([](RuntimeMutableState& s) { s.active_meeting.reset(); });
    for (const auto& end : ends_) EXPECT_TRUE(eventually([&] { return end->ended(); }));
    writer_.reset();
    DesktopRuntimeTest::TearDown();
  }

  std::shared_ptr<LiveWsStreamerEnd> spawn() {
    auto on_event = [this](json event) -> asio::awaitable<void> {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      co_return;
    };
    ends_.push_back(spawn_live_ws_streamer_task(*rt_, session_id_, meeting_, config_, on_event, timing_));
    return ends_.back();
  }

  // `seconds` of audio appended to the recording (a rising pattern, so frames differ).
  void append_seconds(double seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kBytesPerSecond / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(next_sample_++);
    ASSERT_TRUE(writer_->append_pcm16(samples).has_value());
  }

  template <class F>
  auto in_state(F fn) {
    return rt_->state->with([&](RuntimeMutableState& s) { return fn(s); });
  }
  bool registered() {
    return in_state([&](RuntimeMutableState& s) { return s.live_ws_session_id == session_id_; });
  }
  std::uint64_t cursor() {
    return in_state([](RuntimeMutableState& s) { return s.live_pcm_cursor; });
  }
  void send_stop() {
    auto stop = in_state([](RuntimeMutableState& s) { return s.live_stream_stop; });
    ASSERT_TRUE(stop.has_value());
    (*stop)->send(true);
  }
  LiveWsConnection connection(std::size_t index = 0) const {
    const auto all = server_->live_ws_connections(meeting_);
    return index < all.size() ? all[index] : LiveWsConnection{};
  }
  std::vector<std::size_t> binary_sizes(std::size_t index = 0) const {
    std::vector<std::size_t> sizes;
    for (const auto& f : connection(index).frames_of(LiveWsFrame::Kind::kBinary)) sizes.push_back(f.data.size());
    return sizes;
  }
  std::vector<std::string> event_types() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    for (const auto& e : events_) types.push_back(e.value("type", ""));
    return types;
  }

  std::unique_ptr<FakeCloudServer> server_;
  DesktopConfig config_;
  LiveWsStreamerTiming timing_;
  std::string session_id_;
  std::optional<SpoolWriter> writer_;
  std::string meeting_;
  std::vector<std::shared_ptr<LiveWsStreamerEnd>> ends_;
  std::mutex mutex_;
  std::vector<json> events_;
  std::int16_t next_sample_ = 0;
};

TEST_F(LiveStreamer, WithoutReadyNothingIsRegistered) {
  for (const auto first : {LiveWsScript::FirstEvent::kOther, LiveWsScript::FirstEvent::kNone}) {
    SCOPED_TRACE(static_cast<int>(first));
    meeting_ = server_->create_live_meeting();
    LiveWsScript script;
    script.first = first;
    server_->script_live_ws(meeting_, script);
    append_seconds(1);
    auto end = spawn();
    ASSERT_TRUE(eventually([&] { return end->ended(); }));
    EXPECT_FALSE(in_state([](RuntimeMutableState& s) { return s.live_ws_session_id.has_value(); }));
    EXPECT_FALSE(in_state([](RuntimeMutableState& s) { return s.live_stream_stop.has_value(); }));
    EXPECT_TRUE(eventually([&] { return connection().ended; }));
    EXPECT_TRUE(binary_sizes().empty());
    EXPECT_TRUE(event_types().empty()) << "the first event is not passed on";
  }
}

TEST_F(LiveStreamer, NewAudioGoesInFramesOfAtMost32000Bytes) {
  auto end = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  append_seconds(1);
  ASSERT_TRUE(eventually([&] { return cursor() == kBytesPerSecond; }));
  ASSERT_TRUE(eventually([&] { return binary_sizes().size() >= 2; })) << "the service has read what was sent";
  EXPECT_EQ(binary_sizes(), (std::vector<std::size_t>{32'000, 32'000}));
  EXPECT_TRUE(in_state([](RuntimeMutableState& s) { return s.live_last_progress_at.has_value(); }));
  // The frames are the recording's bytes, in order.
  const auto frames = connection().frames_of(LiveWsFrame::Kind::kBinary);
  const auto slice = rt_->spool.read_raw_stereo_pcm_slice(session_id_, 0, kBytesPerSecond);
  ASSERT_TRUE(slice.has_value());
  EXPECT_EQ(frames[0].data + frames[1].data, slice->bytes);

  server_->push_live_event(meeting_, json{{"type", "partial"}, {"text", "hi"}});
  EXPECT_TRUE(eventually([&] { return event_types() == std::vector<std::string>{"partial"}; }));
  EXPECT_FALSE(end->ended());
}

TEST_F(LiveStreamer, PausedSendsNoAudioButHandsOnEvents) {
  // Paused before the task starts: a tick past its pause check could otherwise still send what follows.
  rt_->audio->set_meeting_paused(true);
  auto end = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  append_seconds(1);
  server_->push_live_event(meeting_, json{{"type", "partial"}, {"text", "while paused"}});
  ASSERT_TRUE(eventually([&] { return event_types().size() == 1; }));
  std::this_thread::sleep_for(timing_.tick_interval * 4);  // several ticks pass while paused
  EXPECT_TRUE(binary_sizes().empty());
  EXPECT_EQ(cursor(), 0u);
  rt_->audio->set_meeting_paused(false);
  EXPECT_TRUE(eventually([&] { return cursor() == kBytesPerSecond; }));
}

TEST_F(LiveStreamer, ACutConnectionEndsTheTaskAndLeavesTheCursor) {
  auto end = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  server_->cut_live(meeting_);
  ASSERT_TRUE(eventually([&] { return connection().ended; }));
  append_seconds(1);
  ASSERT_TRUE(eventually([&] { return end->ended(); }));
  EXPECT_FALSE(registered());
  EXPECT_FALSE(in_state([](RuntimeMutableState& s) { return s.live_stream_stop.has_value(); }));
  EXPECT_EQ(cursor(), 0u);
  EXPECT_TRUE(binary_sizes().empty());
}

TEST_F(LiveStreamer, StopSendsTheLastTwoSecondsTheStopMessageAndDrains) {
  LiveWsScript script;
  script.events_on_stop = {json{{"type", "final"}, {"text", "Thanks all"}}};
  server_->script_live_ws(meeting_, script);
  rt_->audio->set_meeting_paused(true);  // 3 s stay unsent
  auto end = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  append_seconds(3);
  // A finalize waits for the end; when it wakes, the registration is already gone.
  auto waiter = boost::asio::co_spawn(
      rt_->runtime->io(),
      [this, end]() -> asio::awaitable<bool> {
        co_await end->wait();
        co_return registered();
      },
      boost::asio::use_future);
  send_stop();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds{10}), std::future_status::ready);
  EXPECT_FALSE(waiter.get()) << "woken after the registration was cleared";
  EXPECT_TRUE(end->ended());

  EXPECT_EQ(binary_sizes(), (std::vector<std::size_t>{128'000})) << "one final frame; the last second stays";
  EXPECT_EQ(cursor(), 128'000u);
  const auto frames = connection().frames;
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].kind, LiveWsFrame::Kind::kBinary);
  EXPECT_EQ(frames[1].kind, LiveWsFrame::Kind::kText);
  EXPECT_EQ(frames[1].data, R"({"type":"stop"})");
  EXPECT_EQ(frames[2].kind, LiveWsFrame::Kind::kClose);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"final", "stopped"}));
  EXPECT_FALSE(registered());
  EXPECT_TRUE(rt_->live_cloud_lock->try_lock().owns_lock()) << "the lock is released";
}

TEST_F(LiveStreamer, StopReleasesTheLockWhenTheServiceNeverCloses) {
  LiveWsScript script;
  script.send_stopped = false;
  script.answer_close = false;
  server_->script_live_ws(meeting_, script);
  timing_.stop_drain = std::chrono::milliseconds{300};
  auto end = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  send_stop();
  ASSERT_TRUE(eventually([&] { return end->ended(); }));
  EXPECT_TRUE(rt_->live_cloud_lock->try_lock().owns_lock());
  EXPECT_TRUE(eventually([&] { return connection().ended; })) << "the connection was dropped";
}

TEST_F(LiveStreamer, AnotherActiveSessionStopsTheStreamWithoutAFinalFrame) {
  rt_->audio->set_meeting_paused(true);
  auto end = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  append_seconds(2);
  in_state([](RuntimeMutableState& s) {
    s.active_meeting->session_id = "mtg_other000000";
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return end->ended(); }));
  EXPECT_TRUE(binary_sizes().empty());
  const auto texts = connection().frames_of(LiveWsFrame::Kind::kText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].data, R"({"type":"stop"})");
  EXPECT_TRUE(eventually([&] { return connection().ended; }));
  EXPECT_FALSE(in_state([](RuntimeMutableState& s) { return s.live_ws_session_id.has_value(); }));
}

// The stop sequence waits for the live cloud lock; a meeting of another session started meanwhile owns the shared
// cursor: the old stream sends no final frame read from it, and leaves it as it is.
TEST_F(LiveStreamer, AStopAfterTheNextMeetingStartedLeavesItsCursor) {
  auto end = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  append_seconds(1);
  ASSERT_TRUE(eventually([&] { return cursor() == kBytesPerSecond; }));
  rt_->audio->set_meeting_paused(true);
  append_seconds(1);  // stays unsent
  AsyncMutex::Guard held = rt_->live_cloud_lock->try_lock();
  ASSERT_TRUE(held.owns_lock());
  send_stop();
  ASSERT_TRUE(eventually([&] { return rt_->live_cloud_lock->waiting() == 1; }));  // the task waits for the lock
  in_state([](RuntimeMutableState& s) {
    s.active_meeting->session_id = "mtg_next00000000";
    s.live_pcm_cursor = 0;
    return 0;
  });
  held.unlock();
  ASSERT_TRUE(eventually([&] { return end->ended(); }));
  // Only regular frames (a tick that passed its pause check just before may have sent one more); no final frame,
  // which would have sent the recording's first seconds again.
  EXPECT_THAT(binary_sizes(), ::testing::Each(32'000u));
  EXPECT_EQ(cursor(), 0u) << "the new meeting's cursor is untouched";
  const auto texts = connection().frames_of(LiveWsFrame::Kind::kText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].data, R"({"type":"stop"})");
}

TEST_F(LiveStreamer, PingGetsItsPong) {
  auto end = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  server_->ping_live(meeting_, "are-you-there");
  ASSERT_TRUE(eventually([&] { return !connection().frames_of(LiveWsFrame::Kind::kPong).empty(); }));
  EXPECT_EQ(connection().frames_of(LiveWsFrame::Kind::kPong)[0].data, "are-you-there");
}

TEST_F(LiveStreamer, AReplacedRegistrationEndsTheOlderTask) {
  auto first = spawn();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  const auto first_stop = in_state([](RuntimeMutableState& s) { return s.live_stream_stop; });
  auto second = spawn();
  ASSERT_TRUE(
      eventually([&] { return in_state([&](RuntimeMutableState& s) { return s.live_stream_stop != first_stop; }); }));
  ASSERT_TRUE(eventually([&] { return first->ended(); }));
  EXPECT_TRUE(registered()) << "the older task leaves the newer registration alone";
  EXPECT_FALSE(second->ended());
  // The two connections in the order the service accepted them, which need not be the order of the spawns.
  ASSERT_TRUE(eventually([&] { return connection(0).ended != connection(1).ended; }));
  const std::size_t older = connection(0).ended ? 0 : 1;
  const std::size_t newer = 1 - older;
  EXPECT_TRUE(connection(older).frames_of(LiveWsFrame::Kind::kText).empty())
      << "no stop for the newer stream's session";

  // Only the newer stream carries audio; a dropped stop sender does not end it either.
  in_state([](RuntimeMutableState& s) {
    s.live_stream_stop.reset();
    return 0;
  });
  append_seconds(0.5);
  ASSERT_TRUE(eventually([&] { return cursor() == 32'000; }));
  ASSERT_TRUE(eventually([&] { return !binary_sizes(newer).empty(); }));
  EXPECT_TRUE(binary_sizes(older).empty());
  // A tick may find the half second only partly written and send it in two frames.
  const auto sent = binary_sizes(newer);
  EXPECT_EQ(std::accumulate(sent.begin(), sent.end(), std::size_t{0}), 32'000u);
  EXPECT_FALSE(second->ended());
}

}  // namespace
}  // namespace orvit::meetings
