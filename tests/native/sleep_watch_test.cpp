// The sleep notice: logind's PrepareForSleep(true) on the system bus sets the will-sleep flag that the meeting
// monitor loop takes and calls the core's sleep callback at once; PrepareForSleep(false) (the wake-up) does
// neither; without a system bus nothing is set and nothing fails, and a system bus that goes away does not end the
// program. The sleep delay lock is a logind delay inhibitor, held from "hold" until "release". A private dbus-daemon
// stands in for the system bus, and a connection of the test owns the name "org.freedesktop.login1", emits the
// signal and hands out inhibitors as logind does. The watch runs in a process of its own (the service host): it is
// installed once a process, on the main loop of that process, and each test needs its own.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    if (error_.empty()) serve_inhibit();
  }
  ~FakeLogind() {
    answer_held();
    if (loop_ != nullptr) {
      g_main_loop_quit(loop_);
      thread_.join();
      g_main_loop_unref(loop_);
    }
    if (registration_ != 0) g_dbus_connection_unregister_object(logind_, registration_);
    if (logind_ != nullptr) g_object_unref(logind_);
    if (context_ != nullptr) g_main_context_unref(context_);
    for (const Inhibitor& i : inhibitors_) ::close(i.read_end);
  }

  // One Inhibit call as logind saw it, with our end of the descriptor it handed out.
  struct Inhibitor {
    std::string what, who, why, mode;
    int read_end = -1;
  };
  std::vector<Inhibitor> inhibitors() {
    std::lock_guard lock(mutex_);
    return inhibitors_;
  }
  // Whether the program still holds the descriptor of inhibitor `index` (its end closes only when it lets go).
  bool held(std::size_t index) {
    std::lock_guard lock(mutex_);
    pollfd p{inhibitors_.at(index).read_end, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // Empty when the bus and the name are in place.
  const std::string& error() const { return error_; }
  const std::string& address() const { return bus_.address(); }

  // Answers Inhibit on a loop of its own, handing out the write end of a fresh pipe.
  void serve_inhibit() {
    static const char* const kXml =
        "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='h' direction='out'/></method></interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kVtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            GDBusMethodInvocation* invocation,
            gpointer self) { static_cast<FakeLogind*>(self)->inhibit(parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(logind_, "/org/freedesktop/login1", node->interfaces[0], &kVtable,
                                                      this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }

  void inhibit(GVariant* parameters, GDBusMethodInvocation* invocation) {
    Inhibitor inhibitor;
    const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    inhibitor.what = what;
    inhibitor.who = who;
    inhibitor.why = why;
    inhibitor.mode = mode;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
      return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    inhibitor.read_end = ends[0];
    {
      std::lock_guard lock(mutex_);
      inhibitors_.push_back(inhibitor);
      if (holding_answers_) {
        held_answers_.emplace_back(invocation, fds);
        return;
      }
    }
    answer(invocation, fds);
  }

  // Inhibit calls from now on wait for answer_held() (a logind slow to answer).
  void hold_answers() {
    std::lock_guard lock(mutex_);
    holding_answers_ = true;
  }
  // Answers the calls held back, and those to come at once.
  void answer_held() {
    std::vector<std::pair<GDBusMethodInvocation*, GUnixFDList*>> held;
    {
      std::lock_guard lock(mutex_);
      holding_answers_ = false;
      held.swap(held_answers_);
    }
    for (const auto& [invocation, fds] : held) answer(invocation, fds);
  }

  static void answer(GDBusMethodInvocation* invocation, GUnixFDList* fds) {
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
  }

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
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  guint registration_ = 0;
  std::mutex mutex_;
  std::vector<Inhibitor> inhibitors_;
  bool holding_answers_ = false;
  std::vector<std::pair<GDBusMethodInvocation*, GUnixFDList*>> held_answers_;
};

// The watch in a process of its own, with `system_bus` as its system bus and no sound server (the route half of
// the watch finds none, which is fine).
ChildProcess start_watch(const std::string& system_bus, bool notify = false) {
  std::vector<std::string> argv{NATIVE_SERVICE_HOST, "sleep-watch"};
  if (notify) argv.push_back("notify");
  return ChildProcess(argv, environment_with({"DBUS_SYSTEM_BUS_ADDRESS=" + system_bus,
                                              "PULSE_SERVER=unix:/nonexistent/orvit-test-pulse"}));
}

// Takes both flags in the watch's process: "sleep=<0|1> route=<0|1>", or empty when the process does not answer.
std::string take(ChildProcess& watch) {
  if (!watch.write_line("take")) return "";
  return watch.read_line(10s).value_or("");
}

// Gives a signal that leaves no trace time to arrive, before a check that it changed nothing.
void settle() { std::this_thread::sleep_for(300ms); }

// Returns once the watch is subscribed to the sleep notice. It subscribes on its connection before it asks for the
// delay lock, and the bus keeps the order of one connection's messages: once logind sees the lock asked for, every
// later notice reaches the watch.
void wait_until_subscribed(FakeLogind& logind, ChildProcess& watch) {
  const std::size_t before = logind.inhibitors().size();
  ASSERT_TRUE(watch.write_line("hold"));
  ASSERT_EQ(watch.read_line(10s), "held");
  ASSERT_TRUE(orvit::testing_support::eventually([&] { return logind.inhibitors().size() == before + 1; }, 20s));
  ASSERT_TRUE(watch.write_line("release"));
  ASSERT_EQ(watch.read_line(10s), "released");
}

TEST(SleepWatch, PrepareForSleepSetsTheFlagOnceAndTheWakeUpDoesNot) {
  FakeLogind logind;
  ASSERT_EQ(logind.error(), "");
  ChildProcess watch = start_watch(logind.address(), true);
  ASSERT_TRUE(watch.started());
  ASSERT_NO_FATAL_FAILURE(wait_until_subscribed(logind, watch));
  // Several notices between two polls are taken as one.
  logind.announce(true);
  logind.announce(true);
  ASSERT_EQ(watch.read_line(10s), "will-sleep");
  ASSERT_EQ(watch.read_line(10s), "will-sleep");
  EXPECT_EQ(take(watch), "sleep=1 route=0");
  EXPECT_EQ(take(watch), "sleep=0 route=0");
  // The wake-up is not a sleep notice. It leaves no trace to wait for; arriving late, it changes nothing either.
  logind.announce(false);
  settle();
  EXPECT_EQ(take(watch), "sleep=0 route=0");
}

TEST(SleepWatch, TheDelayLockIsHeldUntilLetGoAndTheNoticeCallsBackAtOnce) {
  FakeLogind logind;
  ASSERT_EQ(logind.error(), "");
  ChildProcess watch = start_watch(logind.address(), true);
  ASSERT_TRUE(watch.started());
  // Asked for before the watch has its connection: the lock comes once it has.
  ASSERT_TRUE(watch.write_line("hold"));
  ASSERT_EQ(watch.read_line(10s), "held");
  ASSERT_TRUE(orvit::testing_support::eventually([&] { return logind.inhibitors().size() == 1; }, 20s));
  const auto inhibitor = logind.inhibitors()[0];
  EXPECT_EQ(inhibitor.what, "sleep");
  EXPECT_EQ(inhibitor.mode, "delay");
  EXPECT_EQ(inhibitor.who, "Orvit Desktop");
  EXPECT_TRUE(logind.held(0));
  // A second hold changes nothing.
  ASSERT_TRUE(watch.write_line("hold"));
  ASSERT_EQ(watch.read_line(10s), "held");

  // The notice reaches the callback without anyone polling, and the lock stays until the core lets go.
  logind.announce(true);
  EXPECT_EQ(watch.read_line(10s), "will-sleep");
  EXPECT_TRUE(logind.held(0));
  ASSERT_TRUE(watch.write_line("release"));
  ASSERT_EQ(watch.read_line(10s), "released");
  EXPECT_TRUE(orvit::testing_support::eventually([&] { return !logind.held(0); }));
  EXPECT_EQ(take(watch), "sleep=1 route=0");
  // The next recording takes a new lock.
  ASSERT_TRUE(watch.write_line("hold"));
  EXPECT_EQ(watch.read_line(10s), "held");
  EXPECT_TRUE(orvit::testing_support::eventually([&] { return logind.inhibitors().size() == 2; }));
  EXPECT_TRUE(logind.held(1));
}

// The core lets go while logind has not answered yet: the lock that comes after is given back at once, so sleep is
// not held back with nothing recording.
TEST(SleepWatch, ALockGrantedAfterTheLetGoIsGivenBack) {
  FakeLogind logind;
  ASSERT_EQ(logind.error(), "");
  logind.hold_answers();
  ChildProcess watch = start_watch(logind.address());
  ASSERT_TRUE(watch.started());
  ASSERT_TRUE(watch.write_line("hold"));
  ASSERT_EQ(watch.read_line(10s), "held");
  ASSERT_TRUE(orvit::testing_support::eventually([&] { return logind.inhibitors().size() == 1; }, 20s));
  ASSERT_TRUE(watch.write_line("release"));
  ASSERT_EQ(watch.read_line(10s), "released");
  logind.answer_held();
  EXPECT_TRUE(orvit::testing_support::eventually([&] { return !logind.held(0); }));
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
