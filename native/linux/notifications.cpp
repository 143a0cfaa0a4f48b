// Desktop notifications through libnotify. Posting talks to the notification daemon over D-Bus and may wait for
// it, so the work runs on one background thread of its own, in the order notifications were posted; the caller
// returns at once. No session bus or no daemon means the notification is not shown, and nobody is told.

#include <glib.h>
#include <libnotify/notify.h>

#include <memory>

#include "common/text.hpp"
#include "native/linux/notification_text.hpp"
#include "native/linux/session_end.hpp"
#include "orvit_native.h"

namespace orvit::native_linux {

NotificationText prepare_notification_text(const char* title, const char* body, bool body_markup) {
  NotificationText text;
  text.title = text::is_valid_utf8(title) ? title : "Orvit Desktop";
  if (!text::is_valid_utf8(body)) return text;
  if (body_markup) {
    gchar* escaped = g_markup_escape_text(body, -1);
    text.body = escaped;
    g_free(escaped);
  } else {
    text.body = body;
  }
  return text;
}

namespace {

constexpr const char* kAppName = "Orvit Desktop";

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

// Whether the notification daemon reads bodies as markup (asked each time: the daemon may be replaced).
bool daemon_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    markup = markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

// What the caller posted, as given: the body is prepared once the daemon's capabilities are known.
struct PostedNotification {
  std::string title;
  std::string body;
};

// Runs on the notification thread; owns `data`.
void show_notification(gpointer data, gpointer /*unused*/) {
  std::unique_ptr<PostedNotification> posted(static_cast<PostedNotification*>(data));
  keep_running_without_session_bus();
  if (!notify_is_initted() && !notify_init(kAppName)) return;
  const NotificationText text =
      prepare_notification_text(posted->title.c_str(), posted->body.c_str(), daemon_reads_markup());
  std::unique_ptr<NotifyNotification, GObjectUnref> notification(
      notify_notification_new(text.title.c_str(), text.body.c_str(), nullptr));
  if (!notification) return;
  GError* error = nullptr;
  (void)notify_notification_show(notification.get(), &error);
  if (error != nullptr) g_error_free(error);
}

// One worker, never freed: a notification may be posted until the process ends.
GThreadPool* notification_thread() {
  static GThreadPool* const pool = g_thread_pool_new(show_notification, nullptr, 1, FALSE, nullptr);
  return pool;
}

}  // namespace
}  // namespace orvit::native_linux

extern "C" {

int32_t orvit_macos_post_notification(const char* title, const char* body) noexcept {
  if (title == nullptr || body == nullptr) return 0;
  try {
    auto text = std::make_unique<orvit::native_linux::PostedNotification>(title, body);
    GThreadPool* pool = orvit::native_linux::notification_thread();
    if (pool != nullptr && g_thread_pool_push(pool, text.get(), nullptr)) (void)text.release();
  } catch (...) {
  }
  return 0;
}

}  // extern "C"
