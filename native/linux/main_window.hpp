#pragma once
// The main window: "Orvit Desktop", 1080 x 720 (at least 820 x 560), centred, with the main page's view. Closing it
// hides it and keeps its page, whatever the minimize setting says: a GTK window closed for good loses its view and
// nothing could reopen it. Only while a quit is in progress does closing end it. Ctrl+Q chooses Quit, Ctrl+H hides
// the window; the editing keys are the view's own. Shell loop only.

#include <webkit2/webkit2.h>

#include <functional>

namespace orvit::native_linux {

class MainWindow {
 public:
  // Builds the window around `view` (which it takes); `on_quit_keys` runs when the user presses Ctrl+Q;
  // `quit_in_progress` tells whether a close should end the window for good.
  MainWindow(WebKitWebView* view, std::function<void()> on_quit_keys, std::function<bool()> quit_in_progress);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and gives it the focus, stamped with the X server's current time (a stale time would let the
  // window manager refuse it). Nothing once the window is closed for good.
  void show_and_present();
  // The window, or null once it is closed for good.
  GtkWindow* window() const { return window_; }

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  GtkWindow* window_ = nullptr;
  std::function<void()> on_quit_keys_;
  std::function<bool()> quit_in_progress_;
};

}  // namespace orvit::native_linux
