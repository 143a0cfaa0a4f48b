// The sleep notice: logind's PrepareForSleep(true) on the system bus sets the will-sleep flag that the meeting
// monitor loop takes; PrepareForSleep(false) (the wake-up) does not; without a system bus nothing is set and
// nothing fails. A private dbus-daemon stands in for the system bus, and a connection of the test owns the name
// "org.freedesktop.login1" and emits the signal as logind does.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "orvit_native.h"
#include "tests/native/test_process.hpp"

namespace {

using namespace std::chrono_literals;
using orvit::native_test::ChildProcess;
using orvit::native_test::TempDir;

// Runs this thread's default main context (where the watch receives the signal) until `done` or the limit.
template <class F>
bool iterate_until(F done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) {
      return true;
    }
    g_usleep(5000);
  }
  return done();
}

void emit_prepare_for_sleep(GDBusConnection* logind, bool starting) {
  g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", starting ? TRUE : FALSE), nullptr);
  g_dbus_connection_flush_sync(logind, nullptr, nullptr);
}

TEST(SleepWatch, PrepareForSleepSetsTheFlagOnceAndTheWakeUpDoesNot) {
  TempDir dir;
  const std::string config =
      dir.write("system.conf",
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" +
                    dir.path() +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/><allow "
                    "receive_sender=\"*\"/>"
                    "<allow own=\"*\"/></policy></busconfig>\n");
  ChildProcess daemon({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
                      orvit::native_test::environment_with({}));
  const auto address = daemon.read_line(30s);
  ASSERT_TRUE(address && !address->empty()) << "dbus-daemon did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
  unsetenv("PULSE_SERVER");  // the route half of the watch finds no sound server here, which is fine

  GError* error = nullptr;
  GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(logind, nullptr) << (error != nullptr ? error->message : "");
  GVariant* reply = g_dbus_connection_call_sync(
      logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error != nullptr ? error->message : "");
  g_variant_unref(reply);

  orvit_macos_install_audio_route_listener();
  orvit_macos_install_audio_route_listener();  // a second install does nothing
  // The watch connects asynchronously; announce sleep every 200 ms until it has subscribed and seen one.
  auto last_emit = std::chrono::steady_clock::now() - 1s;
  EXPECT_TRUE(iterate_until(
      [&] {
        if (std::chrono::steady_clock::now() - last_emit >= 200ms) {
          emit_prepare_for_sleep(logind, true);
          last_emit = std::chrono::steady_clock::now();
        }
        return orvit_macos_take_system_will_sleep();
      },
      20s));
  iterate_until([] { return false; }, 300ms);  // let an announcement still in flight arrive
  (void)orvit_macos_take_system_will_sleep();
  // Several notices between two polls are taken as one.
  emit_prepare_for_sleep(logind, true);
  emit_prepare_for_sleep(logind, true);
  iterate_until([] { return false; }, 300ms);
  EXPECT_TRUE(orvit_macos_take_system_will_sleep());
  EXPECT_FALSE(orvit_macos_take_system_will_sleep());
  // The wake-up is not a sleep notice.
  emit_prepare_for_sleep(logind, false);
  iterate_until([] { return false; }, 300ms);
  EXPECT_FALSE(orvit_macos_take_system_will_sleep());
  EXPECT_FALSE(orvit_macos_take_audio_route_changed());
  g_object_unref(logind);
}

TEST(SleepWatch, NoSystemBusMeansNoFlagAndNoError) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvit-no-bus", 1);
  unsetenv("PULSE_SERVER");
  orvit_macos_install_audio_route_listener();
  iterate_until([] { return false; }, 200ms);
  EXPECT_FALSE(orvit_macos_take_system_will_sleep());
  EXPECT_FALSE(orvit_macos_take_audio_route_changed());
}

}  // namespace
