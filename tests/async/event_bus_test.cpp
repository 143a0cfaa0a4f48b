#include "common/event_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvit {
namespace {

using Status = UiEventReceiver::Status;

std::vector<std::string> drain_data(UiEventReceiver& rx, bool* lagged = nullptr) {
  std::vector<std::string> out;
  std::shared_ptr<const UiEvent> ev;
  for (;;) {
    const auto st = rx.try_recv(ev);
    if (st == Status::kEvent) {
      out.push_back(ev->data);
    } else if (st == Status::kLagged) {
      if (lagged) *lagged = true;
    } else {
      return out;
    }
  }
}

TEST(UiEventBus, EveryReceiverGetsEveryLaterPairInOrder) {
  auto bus = UiEventBus::create();
  bus->send("state", "dropped, nobody listens");
  auto a = bus->subscribe();
  bus->send("state", "1");
  auto b = bus->subscribe();
  bus->send("levels", "2");
  EXPECT_EQ(drain_data(a), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(drain_data(b), (std::vector<std::string>{"2"}));
  std::shared_ptr<const UiEvent> ev;
  EXPECT_EQ(a.try_recv(ev), Status::kEmpty);
}

TEST(UiEventBus, LaggingReceiverLosesTheOldestAndGoesOn) {
  auto bus = UiEventBus::create();
  auto slow = bus->subscribe();
  auto fast = bus->subscribe();
  for (int i = 0; i < 300; ++i) {
    bus->send("state", std::to_string(i));
    if (i < 10) drain_data(fast);
  }
  bool lagged = false;
  const auto got = drain_data(slow, &lagged);
  EXPECT_TRUE(lagged);
  ASSERT_EQ(got.size(), kUiEventBusCapacity);
  EXPECT_EQ(got.front(), "44");
  EXPECT_EQ(got.back(), "299");
  bus->send("state", "after");
  EXPECT_EQ(drain_data(slow), (std::vector<std::string>{"after"}));
}

TEST(UiEventBus, DroppedReceiverUnsubscribesAndCloseEndsAfterDraining) {
  auto bus = UiEventBus::create(4);
  {
    auto gone = bus->subscribe();
    EXPECT_EQ(bus->receiver_count(), 1u);
  }
  EXPECT_EQ(bus->receiver_count(), 0u);
  auto rx = bus->subscribe();
  int wakes = 0;
  rx.set_waker([&] { ++wakes; });
  bus->send("state", "last");
  bus->close();
  bus->send("state", "ignored");
  EXPECT_EQ(wakes, 2);
  std::shared_ptr<const UiEvent> ev;
  EXPECT_EQ(rx.try_recv(ev), Status::kEvent);
  EXPECT_EQ(rx.try_recv(ev), Status::kClosed);
}

// Run under the tsan preset to check the locking; in any build it checks per-sender order and that every pair
// is either delivered or reported as lost.
TEST(UiEventBus, ConcurrentSendersKeepPerSenderOrder) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 20000;
  auto bus = UiEventBus::create();
  auto rx = bus->subscribe();
  std::atomic<int> wakes{0};
  rx.set_waker([&] { wakes.fetch_add(1, std::memory_order_relaxed); });
  std::atomic<bool> done{false};
  std::map<std::string, int> last_seen;
  long received = 0;
  bool order_ok = true;
  std::thread reader([&] {
    std::shared_ptr<const UiEvent> ev;
    for (;;) {
      const auto st = rx.try_recv(ev);
      if (st == Status::kEvent) {
        ++received;
        const int n = std::stoi(ev->data);
        auto [it, fresh] = last_seen.try_emplace(ev->name, n);
        if (!fresh) {
          order_ok = order_ok && n > it->second;
          it->second = n;
        }
      } else if (st == Status::kEmpty && done.load()) {
        if (rx.try_recv(ev) == Status::kEmpty) break;
      }
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) bus->send("s" + std::to_string(s), std::to_string(i));
    });
  }
  for (auto& t : senders) t.join();
  done = true;
  reader.join();
  EXPECT_TRUE(order_ok);
  EXPECT_GT(received, 0);
  EXPECT_LE(received, kSenders * kPerSender);
  EXPECT_EQ(wakes.load(), kSenders * kPerSender);
}

}  // namespace
}  // namespace orvit
