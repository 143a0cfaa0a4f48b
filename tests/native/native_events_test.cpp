// The native event channel and the shell callbacks that feed it.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "native/core/native_callbacks.hpp"
#include "native/core/native_event_channel.hpp"

namespace asio = boost::asio;
using namespace orvit::ui::macos_launcher;

namespace {

using Input = MacNativeEvent::Input;
using MenuAction = MacNativeEvent::MenuAction;
using OpenUrl = MacNativeEvent::OpenUrl;

// Receives until `count` events arrived or the stream ended; `ended` tells which.
asio::awaitable<void> collect(NativeEventReceiver& receiver, std::size_t count, std::vector<MacNativeEvent>& out,
                              bool& ended) {
  while (out.size() < count) {
    std::optional<MacNativeEvent> event = co_await receiver.receive();
    if (!event) {
      ended = true;
      co_return;
    }
    out.push_back(std::move(*event));
  }
}

struct Collected {
  std::vector<MacNativeEvent> events;
  bool ended = false;
};

Collected receive_now(asio::io_context& io, NativeEventReceiver& receiver, std::size_t count) {
  Collected got;
  asio::co_spawn(io, collect(receiver, count, got.events, got.ended), asio::detached);
  io.run();
  io.restart();
  return got;
}

}  // namespace

// The one test that touches the process-wide slot (each test runs in its own process under CTest).
TEST(NativeEventSenderSlot, DropsEventsBeforeItIsSetThenDeliversInOrderAndKeepsTheFirstSender) {
  asio::io_context io;

  // A menu click, a key and a URL before start-up stored the sender: no event, no error.
  on_native_menu(1);
  on_native_input(2, 53, 0, 0);
  on_native_url("orvit://too-early");
  EXPECT_FALSE(NATIVE_EVENT_SENDER.is_set());

  auto channel = make_native_event_channel(io.get_executor());
  auto second = make_native_event_channel(io.get_executor());
  EXPECT_TRUE(NATIVE_EVENT_SENDER.set(channel.sender));
  EXPECT_FALSE(NATIVE_EVENT_SENDER.set(second.sender));

  on_native_input(1, 63, 0x800000, 1'700'000'000'123);
  on_native_menu(4);
  on_native_url("orvit://open?x=\xff\xfe&y=\xc3\xa9");
  on_native_url(nullptr);
  on_native_input(3, 0xFFFF, ~std::uint64_t{0}, 0);

  const std::vector<MacNativeEvent> expected{
      {Input{1, 63, 0x800000, 1'700'000'000'123}},
      {MenuAction{4}},
      {OpenUrl{"orvit://open?x=\xEF\xBF\xBD\xEF\xBF\xBD&y=\xc3\xa9"}},
      {Input{3, 0xFFFF, ~std::uint64_t{0}}},
  };
  EXPECT_EQ(receive_now(io, channel.receiver, expected.size()).events, expected);

  // The second channel never saw any of it: the first thing it receives is its own marker.
  ASSERT_TRUE(second.sender.send({MenuAction{99}}));
  EXPECT_EQ(receive_now(io, second.receiver, 1).events, std::vector<MacNativeEvent>{{MenuAction{99}}});
}

TEST(NativeEventChannel, SendsNeverWaitAndArriveInOrderFromManyThreadsWhileTheReceiverRuns) {
  asio::io_context io;
  auto channel = make_native_event_channel(io.get_executor());
  constexpr int kThreads = 3;
  constexpr int kPerThread = 20000;

  Collected got;
  asio::co_spawn(io, collect(channel.receiver, kThreads * kPerThread, got.events, got.ended), asio::detached);
  std::thread runtime([&] { io.run(); });
  std::vector<std::thread> shells;
  for (int t = 0; t < kThreads; ++t) {
    shells.emplace_back([&channel, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(
            channel.sender.send({Input{t, static_cast<std::uint16_t>(i % 65536), static_cast<std::uint64_t>(i)}}));
      }
    });
  }
  for (auto& s : shells) s.join();
  runtime.join();

  ASSERT_EQ(got.events.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<std::uint64_t> next(kThreads, 0);
  for (const auto& event : got.events) {
    const auto& input = std::get<Input>(event.value);
    ASSERT_EQ(input.modifier_flags, next[static_cast<std::size_t>(input.kind)]) << "thread " << input.kind;
    ++next[static_cast<std::size_t>(input.kind)];
  }
}

TEST(NativeEventChannel, AnUnreadBacklogKeepsGrowingWithoutBlockingTheSender) {
  asio::io_context io;
  auto channel = make_native_event_channel(io.get_executor());
  constexpr std::size_t kBacklog = 200000;
  for (std::size_t i = 0; i < kBacklog; ++i) ASSERT_TRUE(channel.sender.send({MenuAction{static_cast<int>(i)}}));
  const auto got = receive_now(io, channel.receiver, kBacklog);
  ASSERT_EQ(got.events.size(), kBacklog);
  EXPECT_EQ(got.events.back(), MacNativeEvent{MenuAction{static_cast<int>(kBacklog - 1)}});
}

TEST(NativeEventChannel, EndsAfterTheLastSenderIsGoneAndRefusesSendsOnceTheReceiverIsGone) {
  asio::io_context io;
  {
    auto channel = make_native_event_channel(io.get_executor());
    {
      NativeEventSender copy = channel.sender;
      ASSERT_TRUE(copy.send({MenuAction{2}}));
      NativeEventSender gone = std::move(channel.sender);
    }
    const auto got = receive_now(io, channel.receiver, 5);
    EXPECT_EQ(got.events, std::vector<MacNativeEvent>{{MenuAction{2}}});
    EXPECT_TRUE(got.ended);
  }
  {
    auto channel = make_native_event_channel(io.get_executor());
    { NativeEventReceiver dropped = std::move(channel.receiver); }
    EXPECT_FALSE(channel.sender.send({MenuAction{1}}));
  }
}
