#pragma once
// What a desktop notification shows, prepared from the caller's bytes.

#include <string>

namespace orvit::native_linux {

struct NotificationText {
  std::string title;  // "Orvit Desktop" when the given title is not valid UTF-8
  std::string body;   // markup-escaped; "" when the given body is not valid UTF-8
};

// Notification daemons read the body as markup, so it is escaped and shows exactly the given text.
NotificationText prepare_notification_text(const char* title, const char* body);

}  // namespace orvit::native_linux
