#include "native/linux/panels.hpp"

#include "native/linux/panel_layout.hpp"
#include "native/linux/web_view.hpp"

namespace orvit::native_linux {
namespace {

// The primary monitor's work area (what panels and docks leave free); the fixed area without a monitor.
PanelRect primary_work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return kNoMonitorWorkArea;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return kNoMonitorWorkArea;
  return PanelRect{area.x, area.y, area.width, area.height};
}

}  // namespace

OverlayPanel::OverlayPanel(PanelKind kind, WebKitWebView* view) : kind_(kind), view_(view) {
  const bool banner = kind == PanelKind::kBanner;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* widget = GTK_WIDGET(window_);
  gtk_window_set_title(window_, banner ? "Orvit Desktop banner" : "Orvit Desktop pill");
  gtk_window_set_role(window_, banner ? "orvit-banner" : "orvit-pill");
  gtk_window_set_default_size(window_, banner ? 296 : 360, banner ? 54 : 68);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_stick(window_);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
  gtk_window_set_accept_focus(window_, FALSE);
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
  // Closed only with the shell; a close request from the window manager hides nothing the core would not know.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<OverlayPanel*>(self)->window_ = nullptr; }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // The X window exists from the start, unmapped, with every property above.
  fit_visual();
  g_signal_connect(gtk_widget_get_screen(widget), "composited-changed",
                   G_CALLBACK(&OverlayPanel::on_composited_changed), this);
}

OverlayPanel::~OverlayPanel() {
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(window_)), this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void OverlayPanel::fit_visual() {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* rgba = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
  GdkVisual* wanted = rgba != nullptr ? rgba : gdk_screen_get_system_visual(screen);
  if (gtk_widget_get_realized(widget) && gtk_widget_get_visual(widget) == wanted) return;
  // A visual is fixed when the X window is made: unmapped and made again with the new one.
  if (gtk_widget_get_realized(widget)) {
    gtk_widget_hide(widget);
    gtk_widget_unrealize(widget);
  }
  gtk_widget_set_visual(widget, wanted);
  gtk_widget_set_app_paintable(widget, rgba != nullptr);
  set_overlay_page_background(view_, rgba != nullptr);
  gtk_widget_realize(widget);
  if (last_.visible) apply(last_);
}

void OverlayPanel::replace_view(WebKitWebView* view) {
  if (window_ == nullptr) {
    g_object_ref_sink(view);
    g_object_unref(view);
    return;
  }
  // The window held the only reference to the old view.
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  view_ = view;
  set_overlay_page_background(view_, gtk_widget_get_app_paintable(GTK_WIDGET(window_)));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

void OverlayPanel::on_composited_changed(GdkScreen*, gpointer self) {
  auto& panel = *static_cast<OverlayPanel*>(self);
  if (panel.window_ != nullptr) panel.fit_visual();
}

void OverlayPanel::apply(const PanelState& state) {
  if (window_ == nullptr) return;
  last_ = state;
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!state.visible) {
    gtk_widget_hide(widget);
    return;
  }
  const PanelRect area = primary_work_area(window_);
  const PanelRect rect = kind_ == PanelKind::kBanner ? banner_rect(state, area) : pill_rect(state, area);
  gtk_window_resize(window_, rect.width, rect.height);
  gtk_window_move(window_, rect.x, rect.y);
  gtk_widget_show(widget);
  // Raised above the others, but the focus stays where the user has it.
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) gdk_window_raise(gdk_window);
}

}  // namespace orvit::native_linux
