// The windowed shell (the module's one source of entry): builds the main window, the two panels and the tray item,
// carries out the window commands, and runs the quit sequence of the tray's Quit and Ctrl+Q. It reaches the run call
// only through the host table it is given. Everything here runs on the shell's loop thread.

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <optional>
#include <string>

#include "native/linux/main_window.hpp"
#include "native/linux/panels.hpp"
#include "native/linux/reload_backoff.hpp"
#include "native/linux/shell_windows.hpp"
#include "native/linux/tray.hpp"
#include "native/linux/web_view.hpp"

namespace orvit::native_linux {
namespace {

// The menu actions the core knows (NativeMenuAction).
constexpr std::int32_t kOpenApp = 1;
constexpr std::int32_t kToggleRecording = 2;
constexpr std::int32_t kOpenHowItWorks = 3;

}  // namespace

struct WindowedParts {
  using View = WebProcessRecovery::View;

  const WindowedHost* host = nullptr;
  std::optional<MainWindow> main;
  std::optional<OverlayPanel> banner;
  std::optional<OverlayPanel> pill;
  std::unique_ptr<Tray> tray;

  // The pages and what brings them back after their web process ended.
  DialogParent dialog_parent;
  WebKitWebView* main_view = nullptr;  // owned by the main window; null once that is closed for good
  std::string main_url, banner_url, pill_url;
  WebProcessRecovery recovery;
  guint recover_idle = 0;   // a look at the views after an end, once every view has heard of it; 0 for none
  guint recover_timer = 0;  // the next look when the back-off allows; 0 for none

  ~WindowedParts() {
    if (recover_idle != 0) g_source_remove(recover_idle);
    if (recover_timer != 0) g_source_remove(recover_timer);
    if (main_view != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(main_view), reinterpret_cast<gpointer*>(&main_view));
  }

  void show_main() {
    if (!main) return;
    main->show_and_present();
    recover(true);
  }

  // Shows or hides a panel; one that comes into view gets its page back if its web process ended.
  void apply_panel(OverlayPanel& panel, const PanelState& state) {
    const bool was_shown = panel.shown();
    panel.apply(state);
    if (state.visible && !was_shown) recover(true);
  }

  // A new view for a panel's page, in the main view's web process.
  WebKitWebView* new_panel_view(View which) {
    WebKitWebView* view = new_page_view(main_view, true, dialog_parent);
    watch(view, which);
    return view;
  }

  // Tells the recovery when the view's web process ends (and, for the main view, when its page has loaded).
  void watch(WebKitWebView* view, View which);

  // Loads again what the recovery says may load now; `on_request` when a panel was just shown or the main window
  // presented.
  void recover(bool on_request) {
    const GtkWindow* window = main ? main->window() : nullptr;
    const WebProcessRecovery::Shown shown{
        .main = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window)),
        .banner = banner && banner->shown(),
        .pill = pill && pill->shown(),
    };
    const auto plan = recovery.plan(WebProcessRecovery::Clock::now(), shown, on_request);
    // The panels' new views are related to the main view, so they run in the web process its load starts.
    if (plan.reload_main) load_page(main_view, main_url.c_str());
    if (plan.recreate_banner && banner) {
      WebKitWebView* view = new_panel_view(View::kBanner);
      banner->replace_view(view);
      load_page(view, banner_url.c_str());
    }
    if (plan.recreate_pill && pill) {
      WebKitWebView* view = new_panel_view(View::kPill);
      pill->replace_view(view);
      load_page(view, pill_url.c_str());
    }
    if (recover_timer != 0) {
      g_source_remove(recover_timer);
      recover_timer = 0;
    }
    if (plan.ask_again_at) {
      const auto wait =
          std::chrono::ceil<std::chrono::milliseconds>(*plan.ask_again_at - WebProcessRecovery::Clock::now());
      recover_timer = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)),
                                    G_SOURCE_FUNC(+[](gpointer self) -> gboolean {
                                      auto& parts = *static_cast<WindowedParts*>(self);
                                      parts.recover_timer = 0;
                                      parts.recover(false);
                                      return G_SOURCE_REMOVE;
                                    }),
                                    this);
    }
  }

  void report_menu_action(std::int32_t action) const {
    if (const auto menu = host->callbacks().menu) menu(action);
  }

  // The tray's Quit and Ctrl+Q: the run call's graceful quit (the core stops a recording safely, then asks the
  // shell to quit; a watchdog bounds the wait).
  void quit_chosen() const { host->begin_graceful_quit(); }
};

namespace {

// What a view's signal handlers know; freed with the view.
struct ViewWatch {
  WindowedParts* parts;
  WindowedParts::View which;
};

// The pages' web process crashed or went over its memory limit: every page it showed is gone and its view draws
// nothing until it loads its page again. All three views hear of it; the look at what to load waits until they have.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the program never ends it itself
  const auto& watch = *static_cast<ViewWatch*>(data);
  WindowedParts& parts = *watch.parts;
  if (watch.which == WindowedParts::View::kMain) {
    spdlog::warn("The pages' web process ended ({})",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit" : "crashed");
  }
  if (parts.recovery.on_ended(watch.which, WebProcessRecovery::Clock::now())) {
    spdlog::error(
        "The pages' web process ended {} times in a row while starting; the pages are loaded again only when "
        "a window is shown",
        WebProcessRecovery::kStartUpDeathsToStop);
  }
  if (parts.recover_idle != 0) return;
  parts.recover_idle = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer self) -> gboolean {
        auto& p = *static_cast<WindowedParts*>(self);
        p.recover_idle = 0;
        p.recover(false);
        return G_SOURCE_REMOVE;
      },
      &parts, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<ViewWatch*>(data)->parts->recovery.on_main_loaded();
}

}  // namespace

void WindowedParts::watch(WebKitWebView* view, View which) {
  auto* data = new ViewWatch{this, which};
  g_object_set_data_full(
      G_OBJECT(view), "orvit-watch", data, +[](gpointer d) { delete static_cast<ViewWatch*>(d); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
  if (which == View::kMain) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
}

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
  void apply_banner(const PanelState& banner) override { parts_->apply_panel(*parts_->banner, banner); }
  void apply_pill(const PanelState& pill) override { parts_->apply_panel(*parts_->pill, pill); }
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
  p->dialog_parent = [p]() -> GtkWindow* { return p->main ? p->main->window() : nullptr; };
  p->main_url = main_url != nullptr ? main_url : "";
  p->banner_url = banner_url != nullptr ? banner_url : "";
  p->pill_url = pill_url != nullptr ? pill_url : "";

  WebKitWebView* main_view = new_page_view(nullptr, false, p->dialog_parent);
  p->main_view = main_view;
  g_object_add_weak_pointer(G_OBJECT(main_view), reinterpret_cast<gpointer*>(&p->main_view));
  p->watch(main_view, WindowedParts::View::kMain);
  WebKitWebView* banner_view = p->new_panel_view(WindowedParts::View::kBanner);
  WebKitWebView* pill_view = p->new_panel_view(WindowedParts::View::kPill);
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
