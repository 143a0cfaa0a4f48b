// Desktop notifications end to end: libnotify talks to a notification service that the test runs on a private
// session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvit_native.h"
#include "tests/native/test_process.hpp"

using namespace std::chrono_literals;

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// A notification service on its own thread and main context, recording (summary, body) of every Notify.
class FakeNotificationService {
 public:
  // `body_markup`: whether it lists "body-markup" among its capabilities (reads the body as markup).
  explicit FakeNotificationService(const std::string& bus_address, bool body_markup = true)
      : body_markup_(body_markup) {
    thread_ = std::thread([this, bus_address] { run(bus_address); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }

  ~FakeNotificationService() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool owns_name() const { return owns_name_; }

  std::vector<std::pair<std::string, std::string>> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void run(const std::string& address) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable{&FakeNotificationService::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owns_name_ = result == 1;
        g_variant_unref(reply);
      }
      g_dbus_node_info_unref(node);
    }
    if (error != nullptr) g_error_free(error);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    if (connection != nullptr) g_object_unref(connection);
    g_main_context_pop_thread_default(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationService*>(self_ptr);
    const std::string name(method);
    if (name == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.emplace_back(summary, body);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"body", self->body_markup_ ? "body-markup" : nullptr, nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "orvit", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  bool body_markup_ = true;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owns_name_ = false;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// A private session bus.
class PrivateBus {
 public:
  PrivateBus() = default;
  // libnotify keeps the process's shared session-bus connection for good, and GLib ends the whole process with
  // SIGTERM once a shared bus connection closes. A real session bus outlives the program; this one ends with the
  // test, so the shared connection is told to stay quiet before the daemon goes (or the next test that runs the
  // default main context would be ended).
  ~PrivateBus() {
    if (daemon_.address().empty()) return;
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      g_object_unref(shared);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return daemon_.address(); }

 private:
  orvit::native_test::PrivateDBusDaemon daemon_;
};

}  // namespace

// A daemon that shows the body as plain text gets it as it stands, not escaped.
TEST(PostNotification, ABodyIsEscapedOnlyForADaemonThatReadsMarkup) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeNotificationService service(bus.address(), false);
  ASSERT_TRUE(service.owns_name());
  EXPECT_EQ(orvit_macos_post_notification("Orvit Meeting Ready", "Q&A for Tom's <team>"), 0);
  EXPECT_TRUE(orvit::native_test::eventually([&] { return !service.shown().empty(); }));
  EXPECT_EQ(service.shown(),
            (std::vector<std::pair<std::string, std::string>>{{"Orvit Meeting Ready", "Q&A for Tom's <team>"}}));
}

TEST(PostNotification, ReachesTheNotificationServiceInOrderWithTitleFallbackAndEscapedBody) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeNotificationService service(bus.address());
  ASSERT_TRUE(service.owns_name());

  EXPECT_EQ(orvit_macos_post_notification("Orvit Meeting Ready", "Weekly sync"), 0);
  EXPECT_EQ(orvit_macos_post_notification("Bad \xff title", "<b>Q&A</b>"), 0);
  EXPECT_EQ(orvit_macos_post_notification(nullptr, "not posted"), 0);
  EXPECT_EQ(orvit_macos_post_notification("Last", "done"), 0);

  const std::vector<std::pair<std::string, std::string>> expected{
      {"Orvit Meeting Ready", "Weekly sync"},
      {"Orvit Desktop", "&lt;b&gt;Q&amp;A&lt;/b&gt;"},
      {"Last", "done"},
  };
  EXPECT_TRUE(orvit::native_test::eventually([&] { return service.shown().size() >= expected.size(); }));
  EXPECT_EQ(service.shown(), expected);
}
