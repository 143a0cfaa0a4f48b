// The pages the browser shows at the end of a browser sign-in.

#include <fmt/format.h>

#include "localui/auth_endpoints.hpp"

namespace orvit::localui {

namespace {

// One centred card; `card` is the card's own box rule, `body` its content.
std::string card_page(std::string_view title, std::string_view card, std::string_view body) {
  return fmt::format(
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{}</title>\n<style>\n"
      "html,body{{height:100%;}}\n"
      "body{{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#F8F9FB;"
      "color:#111827;font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,sans-serif;}}\n"
      ".card{{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:16px;"
      "box-shadow:0 4px 16px rgba(17,24,39,0.05);text-align:center;{}}}\n"
      ".card h1{{margin:0 0 8px 0;}}\n"
      ".card p{{margin:0;color:#6B7280;font-size:14px;}}\n"
      ".label{{color:#4F46E5;font-weight:600;font-size:12px;letter-spacing:0.04em;margin-bottom:8px;}}\n"
      "</style>\n</head>\n<body>\n<div class=\"card\">\n{}</div>\n</body>\n</html>\n",
      title, card, body);
}

}  // namespace

std::string auth_expired_page() {
  return card_page("Sign-in session expired", "padding:32px;max-width:380px;",
                   "<h1 style=\"font-size:18px\">Sign-in session expired</h1>\n"
                   "<p>Return to Orvit Desktop and click Continue with Browser again.</p>\n");
}

std::string auth_not_completed_page() {
  return card_page("Sign-in not completed", "padding:32px;max-width:380px;",
                   "<h1 style=\"font-size:18px\">Sign-in not completed</h1>\n"
                   "<p>You can close this tab and return to Orvit Desktop.</p>\n");
}

std::string auth_connected_page() {
  return card_page("Signed in to Orvit Desktop", "padding:32px 28px;max-width:390px;",
                   "<div class=\"label\">CONNECTED</div>\n"
                   "<h1 style=\"font-size:19px\">Signed in to Orvit Desktop</h1>\n"
                   "<p>Your meetings and Right Alt voice dictation are ready. You can close this browser tab.</p>\n");
}

}  // namespace orvit::localui
