#pragma once
// The page sources as the build embedded them from web/ (defined in the generated page_texts.cpp). Each is one
// self-contained UTF-8 document with the placeholders that ui_html fills.

#include <string_view>

namespace orvit::ui_html::page_text {

extern const std::string_view kPill;
extern const std::string_view kBanner;
extern const std::string_view kApp;

}  // namespace orvit::ui_html::page_text
