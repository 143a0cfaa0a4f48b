#include "native/linux/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <vector>

#include "native/linux/tray_icon.hpp"

namespace orvit::native_linux {

using Action = std::function<void()> TrayActions::*;

// What a menu item's activation needs: the tray's parts and which action is its own.
struct ItemTarget {
  Tray::Parts* parts;
  Action action;
};

struct Tray::Parts {
  TrayActions actions;
  std::vector<std::unique_ptr<ItemTarget>> targets;  // what each menu item's activation reads
  std::unique_ptr<TrayIconFile> icon;
  AppIndicator* indicator = nullptr;  // owned
  GtkWidget* menu = nullptr;          // owned through a reference taken on its floating state
};

namespace {

constexpr const char* kTitle = "Orvit Desktop: Automatic Call Recorder & Right Alt Voice Dictation";

struct MenuEntry {
  const char* label;
  Action action;  // null: a separator
};

constexpr std::array<MenuEntry, 5> kMenu{{
    {"Open Orvit Desktop", &TrayActions::open},
    {"Start / Stop Call Recording", &TrayActions::toggle_recording},
    {"How Orvit Works & Permissions", &TrayActions::how_it_works},
    {nullptr, nullptr},
    {"Quit Orvit Desktop", &TrayActions::quit},
}};

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<const ItemTarget*>(data);
  const auto& run = target->parts->actions.*(target->action);
  if (run) run();
}

// Builds the menu; returns it with the "Open" item in `open_item`.
GtkWidget* build_menu(Tray::Parts& parts, GtkWidget** open_item) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : kMenu) {
    GtkWidget* item = nullptr;
    if (entry.label == nullptr) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.label);
      auto* target = new ItemTarget{&parts, entry.action};
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_item_activate), target,
          +[](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }, GConnectFlags{});
      if (entry.action == &TrayActions::open) *open_item = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The indicator with the library's fallback turned off: with no tray host (or no session bus) the library would put
// an old-style XEmbed status icon in its place, and Debian 12's version of that path reads past the end of the icon
// theme's search path array (seen as a crash in the main loop). Without a host there is simply no item.
GType indicator_without_fallback_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "OrvitTrayIndicator", sizeof(AppIndicatorClass),
      +[](gpointer klass, gpointer) {
        auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
        indicator_class->fallback = nullptr;
        indicator_class->unfallback = nullptr;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags{});
  return type;
}

}  // namespace

std::unique_ptr<Tray> Tray::create(TrayActions actions) {
  auto parts = std::make_unique<Parts>();
  parts->actions = std::move(actions);
  parts->icon = TrayIconFile::create();
  if (!parts->icon) return nullptr;
  parts->indicator = APP_INDICATOR(g_object_new(indicator_without_fallback_type(), "id", "orvit-desktop", "category",
                                                "ApplicationStatus", "icon-name", TrayIconFile::kIconName,
                                                "icon-theme-path", parts->icon->folder().c_str(), nullptr));
  app_indicator_set_icon_full(parts->indicator, TrayIconFile::kIconName, "Orvit Desktop");
  app_indicator_set_title(parts->indicator, kTitle);
  GtkWidget* open_item = nullptr;
  parts->menu = build_menu(*parts, &open_item);
  g_object_ref_sink(parts->menu);
  app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
  app_indicator_set_secondary_activate_target(parts->indicator, open_item);
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(parts)));
}

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Tray::~Tray() {
  // The item leaves the tray with its indicator; the menu's items hold pointers into the parts, so the menu goes
  // first.
  g_clear_object(&parts_->indicator);
  if (parts_->menu != nullptr) {
    gtk_widget_destroy(parts_->menu);
    g_object_unref(parts_->menu);
  }
}

const std::string& Tray::icon_folder() const { return parts_->icon->folder(); }

void Tray::set_badge(const std::string& text) { app_indicator_set_label(parts_->indicator, text.c_str(), ""); }

}  // namespace orvit::native_linux
