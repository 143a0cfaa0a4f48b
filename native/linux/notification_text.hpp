#pragma once
// What a desktop notification shows, prepared from the caller's bytes.

#include <string>

namespace orvit::native_linux {

struct NotificationText {
  std::string title;  // "Orvit Desktop" when the given title is not valid UTF-8
  std::string body;   // "" when the given body is not valid UTF-8
};

// A daemon that lists "body-markup" among its capabilities reads the body as markup: for it (`body_markup`) the body
// is escaped, so that it shows exactly the given text; any other daemon gets the text as it stands.
NotificationText prepare_notification_text(const char* title, const char* body, bool body_markup);

}  // namespace orvit::native_linux
