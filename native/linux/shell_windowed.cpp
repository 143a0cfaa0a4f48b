// The windowed shell: builds the main window, the two panels and the tray item, carries out the window commands,
// and runs the quit sequence of the tray's Quit and Ctrl+Q. Everything here runs on the shell's loop thread.

#include <gtk/gtk.h>

#include <atomic>
#include <optional>

#include "native/linux/main_window.hpp"
#include "native/linux/panels.hpp"
#include "native/linux/shell_windows.hpp"
#include "native/linux/tray.hpp"
#include "native/linux/web_view.hpp"
#include "orvit_native.h"

namespace orvit::native_linux {
namespace {

std::atomic<std::int64_t> g_quit_watchdog_ms{5000};

// The menu actions the core knows (NativeMenuAction).
constexpr std::int32_t kOpenApp = 1;
constexpr std::int32_t kToggleRecording = 2;
constexpr std::int32_t kOpenHowItWorks = 3;
constexpr std::int32_t kQuit = 4;

void report_menu_action(std::int32_t action) {
  if (const auto menu = registered_callbacks().menu) menu(action);
}

}  // namespace

struct WindowedShell::Parts {
  std::optional<MainWindow> main;
  std::optional<OverlayPanel> banner;
  std::optional<OverlayPanel> pill;
  std::unique_ptr<Tray> tray;
  guint quit_watchdog = 0;  // the pending forced end after a menu Quit, 0 for none

  void show_main() {
    if (main) main->show_and_present();
  }

  // The quit sequence: a quit is in progress from here on, and the core hears of it (it stops a recording safely,
  // then asks the shell to quit). If it never asks, the watchdog ends the application; a recording cut off then
  // stays in the spool and is listed as pending at the next start. Without a core to tell, the end comes at once.
  void quit_chosen() {
    note_quit_in_progress();
    const auto menu = registered_callbacks().menu;
    if (menu == nullptr) {
      orvit_macos_quit_app();
      return;
    }
    if (quit_watchdog == 0) {
      quit_watchdog = g_timeout_add(static_cast<guint>(g_quit_watchdog_ms.load()), &Parts::on_quit_watchdog, this);
    }
    menu(kQuit);
  }

  static gboolean on_quit_watchdog(gpointer self) {
    static_cast<Parts*>(self)->quit_watchdog = 0;
    orvit_macos_quit_app();
    return G_SOURCE_REMOVE;
  }

  ~Parts() {
    if (quit_watchdog != 0) g_source_remove(quit_watchdog);
  }
};

std::unique_ptr<WindowedShell> WindowedShell::create(const char* main_url, const char* banner_url,
                                                     const char* pill_url) {
  // The windows follow the light look whatever the desktop prefers, as the pages are designed for it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

  auto parts = std::make_unique<Parts>();
  Parts* p = parts.get();
  const DialogParent dialog_parent = [p]() -> GtkWindow* { return p->main ? p->main->window() : nullptr; };

  WebKitWebView* main_view = new_page_view(nullptr, false, dialog_parent);
  WebKitWebView* banner_view = new_page_view(main_view, true, dialog_parent);
  WebKitWebView* pill_view = new_page_view(main_view, true, dialog_parent);
  parts->main.emplace(main_view, [p] { p->quit_chosen(); });
  parts->banner.emplace(PanelKind::kBanner, banner_view);
  parts->pill.emplace(PanelKind::kPill, pill_view);
  load_page(main_view, main_url);
  load_page(banner_view, banner_url);
  load_page(pill_view, pill_url);

  parts->tray = Tray::create(TrayActions{
      .open =
          [p] {
            p->show_main();
            report_menu_action(kOpenApp);
          },
      .toggle_recording = [] { report_menu_action(kToggleRecording); },
      .how_it_works =
          [p] {
            p->show_main();
            report_menu_action(kOpenHowItWorks);
          },
      .quit = [p] { p->quit_chosen(); },
  });

  parts->show_main();
  return std::unique_ptr<WindowedShell>(new WindowedShell(std::move(parts)));
}

WindowedShell::WindowedShell(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

WindowedShell::~WindowedShell() {
  // The tray first (its menu may still call into the windows), then the panels and the main window.
  parts_->tray.reset();
  parts_->pill.reset();
  parts_->banner.reset();
  parts_->main.reset();
}

void WindowedShell::show_main_window() { parts_->show_main(); }

void WindowedShell::apply_banner(const PanelState& banner) { parts_->banner->apply(banner); }

void WindowedShell::apply_pill(const PanelState& pill) { parts_->pill->apply(pill); }

void WindowedShell::set_badge(const std::string& text) {
  if (parts_->tray) parts_->tray->set_badge(text);
}

void set_quit_watchdog_delay(std::chrono::milliseconds delay) noexcept { g_quit_watchdog_ms.store(delay.count()); }

}  // namespace orvit::native_linux
