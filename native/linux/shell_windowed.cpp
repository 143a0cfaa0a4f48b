// The windowed shell (the module's one source of entry): builds the main window, the two panels and the tray item,
// carries out the window commands, and runs the quit sequence of the tray's Quit and Ctrl+Q. It reaches the run call
// only through the host table it is given. Everything here runs on the shell's loop thread.

#include <gtk/gtk.h>

#include <optional>

#include "native/linux/main_window.hpp"
#include "native/linux/panels.hpp"
#include "native/linux/shell_windows.hpp"
#include "native/linux/tray.hpp"
#include "native/linux/web_view.hpp"

namespace orvit::native_linux {
namespace {

// The menu actions the core knows (NativeMenuAction).
constexpr std::int32_t kOpenApp = 1;
constexpr std::int32_t kToggleRecording = 2;
constexpr std::int32_t kOpenHowItWorks = 3;
constexpr std::int32_t kQuit = 4;

}  // namespace

struct WindowedParts {
  const WindowedHost* host = nullptr;
  std::optional<MainWindow> main;
  std::optional<OverlayPanel> banner;
  std::optional<OverlayPanel> pill;
  std::unique_ptr<Tray> tray;
  guint quit_watchdog = 0;  // the pending forced end after a menu Quit, 0 for none

  void show_main() {
    if (main) main->show_and_present();
  }

  void report_menu_action(std::int32_t action) const {
    if (const auto menu = host->callbacks().menu) menu(action);
  }

  // The quit sequence: a quit is in progress from here on, and the core hears of it (it stops a recording safely,
  // then asks the shell to quit). If it never asks, the watchdog ends the application; a recording cut off then
  // stays in the spool and is listed as pending at the next start. Without a core to tell, the end comes at once.
  void quit_chosen() {
    host->note_quit_in_progress();
    const auto menu = host->callbacks().menu;
    if (menu == nullptr) {
      host->quit_app();
      return;
    }
    if (quit_watchdog == 0) {
      quit_watchdog =
          g_timeout_add(static_cast<guint>(host->quit_watchdog_delay.count()), &WindowedParts::on_quit_watchdog, this);
    }
    menu(kQuit);
  }

  static gboolean on_quit_watchdog(gpointer self) {
    auto& parts = *static_cast<WindowedParts*>(self);
    parts.quit_watchdog = 0;
    parts.host->quit_app();
    return G_SOURCE_REMOVE;
  }

  ~WindowedParts() {
    if (quit_watchdog != 0) g_source_remove(quit_watchdog);
  }
};

namespace {

class WindowedShellImpl final : public WindowedShell {
 public:
  explicit WindowedShellImpl(std::unique_ptr<WindowedParts> parts) : parts_(std::move(parts)) {}

  ~WindowedShellImpl() override {
    // The tray first (its menu may still call into the windows), then the panels and the main window.
    if (parts_->tray) parts_->host->forget_temporary_folder(parts_->tray->icon_folder().c_str());
    parts_->tray.reset();
    parts_->pill.reset();
    parts_->banner.reset();
    parts_->main.reset();
  }

  void show_main_window() override { parts_->show_main(); }
  void apply_banner(const PanelState& banner) override { parts_->banner->apply(banner); }
  void apply_pill(const PanelState& pill) override { parts_->pill->apply(pill); }
  void set_badge(const std::string& text) override {
    if (parts_->tray) parts_->tray->set_badge(text);
  }

 private:
  std::unique_ptr<WindowedParts> parts_;
};

std::unique_ptr<WindowedShell> create_windowed_shell(const WindowedHost& host, const char* main_url,
                                                     const char* banner_url, const char* pill_url) {
  // The windows follow the light look whatever the desktop prefers, as the pages are designed for it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

  auto parts = std::make_unique<WindowedParts>();
  parts->host = &host;
  WindowedParts* p = parts.get();
  const DialogParent dialog_parent = [p]() -> GtkWindow* { return p->main ? p->main->window() : nullptr; };

  WebKitWebView* main_view = new_page_view(nullptr, false, dialog_parent);
  WebKitWebView* banner_view = new_page_view(main_view, true, dialog_parent);
  WebKitWebView* pill_view = new_page_view(main_view, true, dialog_parent);
  parts->main.emplace(
      main_view, [p] { p->quit_chosen(); }, [p] { return p->host->state().terminating; });
  parts->banner.emplace(PanelKind::kBanner, banner_view);
  parts->pill.emplace(PanelKind::kPill, pill_view);
  load_page(main_view, main_url);
  load_page(banner_view, banner_url);
  load_page(pill_view, pill_url);

  parts->tray = Tray::create(TrayActions{
      .open =
          [p] {
            p->show_main();
            p->report_menu_action(kOpenApp);
          },
      .toggle_recording = [p] { p->report_menu_action(kToggleRecording); },
      .how_it_works =
          [p] {
            p->show_main();
            p->report_menu_action(kOpenHowItWorks);
          },
      .quit = [p] { p->quit_chosen(); },
  });
  if (parts->tray) host.note_temporary_folder(parts->tray->icon_folder().c_str());

  parts->show_main();
  return std::make_unique<WindowedShellImpl>(std::move(parts));
}

}  // namespace

}  // namespace orvit::native_linux

extern "C" __attribute__((visibility("default"))) orvit::native_linux::WindowedShell* orvit_windowed_shell_create(
    const orvit::native_linux::WindowedHost* host, const char* main_url, const char* banner_url,
    const char* pill_url) noexcept {
  if (host == nullptr) return nullptr;
  try {
    return orvit::native_linux::create_windowed_shell(*host, main_url, banner_url, pill_url).release();
  } catch (...) {
    return nullptr;
  }
}
