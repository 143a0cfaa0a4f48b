#include "tests/native/fake_tray_host.hpp"

#include <mutex>

namespace orvit::native_test {

struct FakeTrayHost::Registered {
  std::mutex mutex;
  std::string bus_name;  // the item's unique name on the bus
  std::string path;      // its object path
};

namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* registered = static_cast<FakeTrayHost::Registered*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    std::lock_guard lock(registered->mutex);
    // An item names either its object path (on the caller's connection) or a bus name.
    if (service != nullptr && service[0] == '/') {
      registered->bus_name = sender;
      registered->path = service;
    } else {
      registered->bus_name = service != nullptr ? service : sender;
      registered->path = "/StatusNotifierItem";
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
  auto* registered = static_cast<FakeTrayHost::Registered*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  std::lock_guard lock(registered->mutex);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (!registered->bus_name.empty()) {
    g_variant_builder_add(&items, "s", (registered->bus_name + registered->path).c_str());
  }
  return g_variant_builder_end(&items);
}

const GDBusInterfaceVTable kWatcherVTable{on_method, on_get_property, nullptr, {}};

}  // namespace

FakeTrayHost::FakeTrayHost(bool with_watcher) : registered_(new Registered) {
  if (bus_.address().empty()) return;
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      bus_.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (connection_ != nullptr && with_watcher) own_watcher_name();
  g_main_context_pop_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  loop_thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

void FakeTrayHost::own_watcher_name() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                    &kWatcherVTable, registered_, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

FakeTrayHost::~FakeTrayHost() {
  if (loop_ != nullptr) {
    g_main_loop_quit(loop_);
    loop_thread_.join();
    g_main_loop_unref(loop_);
  }
  if (connection_ != nullptr) {
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (context_ != nullptr) g_main_context_unref(context_);
  delete registered_;
}

bool FakeTrayHost::wait_for_item(std::chrono::milliseconds limit) {
  return eventually(
      [this] {
        std::lock_guard lock(registered_->mutex);
        return !registered_->bus_name.empty();
      },
      limit);
}

GVariant* FakeTrayHost::call_item(const char* path, const char* interface, const char* method, GVariant* args,
                                  const GVariantType* reply_type) {
  std::string bus_name;
  {
    std::lock_guard lock(registered_->mutex);
    bus_name = registered_->bus_name;
  }
  if (connection_ == nullptr || bus_name.empty()) {
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  return g_dbus_connection_call_sync(connection_, bus_name.c_str(), path, interface, method, args, reply_type,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

std::optional<std::string> FakeTrayHost::item_property(const std::string& name) {
  std::string path;
  {
    std::lock_guard lock(registered_->mutex);
    path = registered_->path;
  }
  GVariant* reply = call_item(path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

std::vector<TrayMenuEntry> FakeTrayHost::menu_entries() {
  std::vector<TrayMenuEntry> entries;
  const auto menu_path = item_property("Menu");
  if (!menu_path) return entries;
  const gchar* no_properties[] = {nullptr};
  GVariant* reply = call_item(menu_path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii^as)", 0, -1, no_properties), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (reply == nullptr) return entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

bool FakeTrayHost::click(int id) {
  const auto menu_path = item_property("Menu");
  if (!menu_path) return false;
  GVariant* reply = call_item(menu_path->c_str(), "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace orvit::native_test

namespace orvit::native_test {

bool FakeTrayHost::secondary_activate() {
  std::string path;
  {
    std::lock_guard lock(registered_->mutex);
    path = registered_->path;
  }
  GVariant* reply =
      call_item(path.c_str(), "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace orvit::native_test
