#include "native/linux/web_view.hpp"

#include <glib.h>

#include <vector>

#include "native/linux/url_check.hpp"

namespace orvit::native_linux {
namespace {

// The main window's background, behind the page while it loads.
constexpr GdkRGBA kWindowColour{0.976, 0.98, 0.984, 1.0};
constexpr GdkRGBA kTransparent{0, 0, 0, 0};
// The overlay card's colour (rgba(17, 17, 22, 0.95) in web/shared/overlay.css), opaque.
constexpr GdkRGBA kOverlayCardColour{17.0 / 255.0, 17.0 / 255.0, 22.0 / 255.0, 1.0};

// What each view keeps for its dialogs; freed with the view.
struct ViewDialogs {
  DialogParent parent;
};

// Shows the confirm dialog without blocking the loop; the page waits for the answer.
void ask_confirm(GtkWindow* parent, WebKitScriptDialog* request) {
  const gchar* message = webkit_script_dialog_get_message(request);
  GtkWidget* box = gtk_message_dialog_new(parent, parent != nullptr ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags{},
                                          GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", "Confirm Action");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", message != nullptr ? message : "");
  gtk_dialog_add_buttons(GTK_DIALOG(box), "Confirm", GTK_RESPONSE_ACCEPT, "Cancel", GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
  // Modal on the main window when it shows, else modal among the program's windows.
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  // The page gets true only for "Confirm"; the answer is given when the dialog goes, whatever closes it.
  webkit_script_dialog_ref(request);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     webkit_script_dialog_confirm_set_confirmed(static_cast<WebKitScriptDialog*>(data),
                                                                response == GTK_RESPONSE_ACCEPT);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   request);
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* answered = static_cast<WebKitScriptDialog*>(data);
                     webkit_script_dialog_close(answered);
                     webkit_script_dialog_unref(answered);
                   }),
                   request);
  gtk_window_present(GTK_WINDOW(box));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  // Alerts, prompts and leave-page questions keep WebKit's own dialogs.
  if (webkit_script_dialog_get_dialog_type(request) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWindow* main = static_cast<ViewDialogs*>(data)->parent();
  const bool main_shows = main != nullptr && gtk_widget_get_visible(GTK_WIDGET(main));
  ask_confirm(main_shows ? main : nullptr, request);
  return TRUE;
}

void answer_file_chooser(GtkNativeDialog* chooser, gint response, WebKitFileChooserRequest* request) {
  std::vector<gchar*> paths;
  GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser)) : nullptr;
  for (GSList* f = files; f != nullptr; f = f->next) paths.push_back(static_cast<gchar*>(f->data));
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request);
  } else {
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, paths.data());
  }
  g_slist_free_full(files, g_free);
  g_object_unref(request);
  g_object_unref(chooser);
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  GtkWindow* main = static_cast<ViewDialogs*>(data)->parent();
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, main, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                       webkit_file_chooser_request_get_select_multiple(request));
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_object_ref(request);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer req) {
                     answer_file_chooser(dialog, response, static_cast<WebKitFileChooserRequest*>(req));
                   }),
                   request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

}  // namespace

WebKitWebView* new_page_view(WebKitWebView* related, bool transparent, DialogParent parent) {
  // The pages are local documents that never go back or forward: no page cache, small memory caches.
  if (related == nullptr) {
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(related != nullptr ? webkit_web_view_new_with_related_view(related) : webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // The pages are plain documents: software drawing is enough and works on machines without a GPU.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  set_page_background(view, transparent);

  auto* dialogs = new ViewDialogs{std::move(parent)};
  g_object_set_data_full(
      G_OBJECT(view), "orvit-dialogs", dialogs, +[](gpointer data) { delete static_cast<ViewDialogs*>(data); });
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), dialogs);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), dialogs);

  return view;
}

void set_page_background(WebKitWebView* view, bool transparent) {
  webkit_web_view_set_background_color(view, transparent ? &kTransparent : &kWindowColour);
}

void set_overlay_page_background(WebKitWebView* view, bool composited) {
  webkit_web_view_set_background_color(view, composited ? &kTransparent : &kOverlayCardColour);
}

void load_page(WebKitWebView* view, const char* url) {
  if (view != nullptr && is_well_formed_url(url)) webkit_web_view_load_uri(view, url);
}

}  // namespace orvit::native_linux
