#pragma once
// A tray host for tests: a private D-Bus session bus (its own dbus-daemon, starting no services) on which the test
// owns org.kde.StatusNotifierWatcher and records the items that register, as a desktop's tray does. The items'
// properties and menus are then read and driven over that bus.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/native/test_process.hpp"

namespace orvit::native_test {

// One menu entry of com.canonical.dbusmenu's layout: its id, label and type ("" or "separator").
struct TrayMenuEntry {
  int id = 0;
  std::string label;
  std::string type;
};

class FakeTrayHost {
 public:
  // `with_watcher` false: the bus without any tray host.
  explicit FakeTrayHost(bool with_watcher = true);
  ~FakeTrayHost();
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  // The bus address for DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
  const std::string& address() const { return bus_.address(); }
  bool ready() const { return connection_ != nullptr; }

  // Waits until an item has registered; false after `limit`.
  bool wait_for_item(std::chrono::milliseconds limit);
  // A string property of the registered item (Title, Id, Status, XAyatanaLabel, IconName, IconThemePath, Menu).
  std::optional<std::string> item_property(const std::string& name);
  // The top-level entries of the item's menu, in order.
  std::vector<TrayMenuEntry> menu_entries();
  // Sends the menu entry the "clicked" event, as the tray does when the user chooses it.
  bool click(int id);
  // A middle click on the item (StatusNotifierItem.SecondaryActivate).
  bool secondary_activate();
  // Ends the bus daemon, as the end of the desktop session's bus would.
  void stop_bus() { bus_.stop(); }

  // What the watcher recorded; shared with its D-Bus handlers.
  struct Registered;

 private:
  void own_watcher_name();
  GVariant* call_item(const char* path, const char* interface, const char* method, GVariant* args,
                      const GVariantType* reply_type);

  PrivateDBusDaemon bus_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread loop_thread_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  Registered* registered_ = nullptr;
};

}  // namespace orvit::native_test
