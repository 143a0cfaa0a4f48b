#include "native/linux/main_window.hpp"

#include <cairo.h>
#include <gdk/gdkx.h>

#include "native/linux/program_mark.hpp"

namespace orvit::native_linux {

namespace {

// The program's icon for the window list and task switcher (_NET_WM_ICON), 64 x 64: the installed
// orvit-desktop.svg (five white bars on an indigo rounded square) drawn in its own 24-unit coordinates.
constexpr int kIconSide = 64;

// Null when cairo or GDK cannot make the image; the window then goes without.
GdkPixbuf* draw_program_icon() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kIconSide / 24.0, kIconSide / 24.0);
  add_rounded_rect(cr, 0, 0, 24, 24, 5.5);
  cairo_set_source_rgb(cr, 0x4f / 255.0, 0x46 / 255.0, 0xe5 / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_translate(cr, 3, 3);
  add_program_bars(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, kIconSide, kIconSide);
  cairo_surface_destroy(surface);
  return icon;
}

}  // namespace

MainWindow::MainWindow(WebKitWebView* view, std::function<void()> on_quit_keys, std::function<bool()> quit_in_progress)
    : on_quit_keys_(std::move(on_quit_keys)), quit_in_progress_(std::move(quit_in_progress)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Orvit Desktop");
  if (GdkPixbuf* icon = draw_program_icon()) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(window_, 1080, 720);
  GdkGeometry minimum{};
  minimum.min_width = 820;
  minimum.min_height = 560;
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&MainWindow::on_key_press), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::show_and_present() {
  if (window_ == nullptr) return;
  gtk_widget_show(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  const guint32 now = gdk_window != nullptr ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window_, now);
}

gboolean MainWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  if (static_cast<MainWindow*>(self)->quit_in_progress_())
    return FALSE;  // a quit is in progress: the window goes for good
  gtk_widget_hide(widget);
  return TRUE;
}

gboolean MainWindow::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self_ptr) {
  auto& self = *static_cast<MainWindow*>(self_ptr);
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_q:
      if (self.on_quit_keys_) self.on_quit_keys_();
      return TRUE;
    case GDK_KEY_h:
      gtk_widget_hide(widget);
      return TRUE;
    default:
      return FALSE;
  }
}

void MainWindow::on_destroy(GtkWidget*, gpointer self_ptr) { static_cast<MainWindow*>(self_ptr)->window_ = nullptr; }

}  // namespace orvit::native_linux
