#pragma once
// Rendering of the three pages: plain, literal replacement of every placeholder, with no escaping (the token is
// hexadecimal and the version plain digits and dots, both safe in a script string and in a text node).

#include <string>
#include <string_view>

namespace orvit::ui_html {

inline constexpr std::string_view kTokenPlaceholder = "__ORVIT_UI_TOKEN__";
inline constexpr std::string_view kVersionPlaceholder = "__APP_VERSION__";

// The pill page with every token placeholder replaced by `ui_token`. Never fails.
std::string render_pill_html(std::string_view ui_token);
// The banner page with every token placeholder replaced by `ui_token`. Never fails.
std::string render_banner_html(std::string_view ui_token);
// The main app page: every token placeholder replaced by `ui_token`, then every version placeholder by the
// program version. Never fails.
std::string render_main_app_html(std::string_view ui_token);

}  // namespace orvit::ui_html
