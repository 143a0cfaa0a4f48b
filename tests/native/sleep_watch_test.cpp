// The sleep notice: logind's PrepareForSleep(true) on the system bus sets the will-sleep flag that the meeting
// monitor loop takes; PrepareForSleep(false) (the wake-up) does not; without a system bus nothing is set and
// nothing fails, and a system bus that goes away does not end the program. A private dbus-daemon stands in for the
// system bus, and a connection of the test owns the name "org.freedesktop.login1" and emits the signal as logind
// does. The watch runs in a process of its own (the service host): it is installed once a process, on the main loop
// of that process, and each test needs its own.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/native/test_process.hpp"

namespace {

using namespace std::chrono_literals;
using orvit::native_test::ChildProcess;
using orvit::native_test::environment_with;

// A private dbus-daemon as the system bus, with a connection on it that owns logind's name.
class FakeLogind {
 public:
  FakeLogind() {
    if (bus_.address().empty()) {
      error_ = "dbus-daemon did not start";
      return;
    }
    GError* error = nullptr;
    logind_ = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GVariant* reply = logind_ == nullptr
                          ? nullptr
                          : g_dbus_connection_call_sync(
                                logind_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u /* do not queue */),
                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
    } else {
      error_ = error != nullptr ? error->message : "no connection";
    }
    g_clear_error(&error);
  }
  ~FakeLogind() {
    if (logind_ != nullptr) g_object_unref(logind_);
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // Empty when the bus and the name are in place.
  const std::string& error() const { return error_; }
  const std::string& address() const { return bus_.address(); }

  void announce(bool starting) {
    g_dbus_connection_emit_signal(logind_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", starting ? TRUE : FALSE), nullptr);
    g_dbus_connection_flush_sync(logind_, nullptr, nullptr);
  }

  // Ends the bus daemon, as a restart of the system bus would.
  void stop_bus() { bus_.stop(); }

 private:
  orvit::native_test::PrivateDBusDaemon bus_;
  GDBusConnection* logind_ = nullptr;
  std::string error_;
};

// The watch in a process of its own, with `system_bus` as its system bus and no sound server (the route half of
// the watch finds none, which is fine).
ChildProcess start_watch(const std::string& system_bus) {
  return ChildProcess(
      {NATIVE_SERVICE_HOST, "sleep-watch"},
      environment_with({"DBUS_SYSTEM_BUS_ADDRESS=" + system_bus, "PULSE_SERVER=unix:/nonexistent/orvit-test-pulse"}));
}

// Takes both flags in the watch's process: "sleep=<0|1> route=<0|1>", or empty when the process does not answer.
std::string take(ChildProcess& watch) {
  if (!watch.write_line("take")) return "";
  return watch.read_line(10s).value_or("");
}

// Lets signals already sent reach the watch.
void settle() { std::this_thread::sleep_for(300ms); }

TEST(SleepWatch, PrepareForSleepSetsTheFlagOnceAndTheWakeUpDoesNot) {
  FakeLogind logind;
  ASSERT_EQ(logind.error(), "");
  ChildProcess watch = start_watch(logind.address());
  ASSERT_TRUE(watch.started());
  // The watch connects asynchronously; announce sleep every 200 ms until it has subscribed and seen one.
  EXPECT_TRUE(orvit::testing_support::eventually(
      [&] {
        logind.announce(true);
        return take(watch) == "sleep=1 route=0";
      },
      20s, 200ms));
  settle();  // an announcement still in flight arrives
  (void)take(watch);
  // Several notices between two polls are taken as one.
  logind.announce(true);
  logind.announce(true);
  settle();
  EXPECT_EQ(take(watch), "sleep=1 route=0");
  EXPECT_EQ(take(watch), "sleep=0 route=0");
  // The wake-up is not a sleep notice.
  logind.announce(false);
  settle();
  EXPECT_EQ(take(watch), "sleep=0 route=0");
}

TEST(SleepWatch, ASystemBusThatGoesAwayLeavesTheProgramRunning) {
  FakeLogind logind;
  ASSERT_EQ(logind.error(), "");
  ChildProcess watch = start_watch(logind.address());
  ASSERT_TRUE(orvit::testing_support::eventually(
      [&] {
        logind.announce(true);
        return take(watch) == "sleep=1 route=0";
      },
      20s, 200ms));
  logind.stop_bus();
  settle();
  // Still answering (a late announcement may still have set the flag).
  EXPECT_TRUE(take(watch).starts_with("sleep=")) << "the watch's process ended with its system bus";
}

TEST(SleepWatch, NoSystemBusMeansNoFlagAndNoError) {
  ChildProcess watch = start_watch("unix:path=/nonexistent/orvit-no-bus");
  ASSERT_TRUE(watch.started());
  settle();
  EXPECT_EQ(take(watch), "sleep=0 route=0");
}

}  // namespace
