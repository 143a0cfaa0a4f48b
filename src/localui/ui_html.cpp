#include "localui/ui_html.hpp"

#include "common/version.hpp"
#include "localui/page_texts.hpp"

namespace orvit::ui_html {

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(from, start)) != std::string_view::npos; start = pos + from.size()) {
    out.append(text, start, pos - start);
    out.append(to);
  }
  out.append(text, start);
  return out;
}

}  // namespace

std::string render_pill_html(std::string_view ui_token) {
  return replace_all(page_text::kPill, kTokenPlaceholder, ui_token);
}

std::string render_banner_html(std::string_view ui_token) {
  return replace_all(page_text::kBanner, kTokenPlaceholder, ui_token);
}

std::string render_main_app_html(std::string_view ui_token) {
  return replace_all(replace_all(page_text::kApp, kTokenPlaceholder, ui_token), kVersionPlaceholder, kProgramVersion);
}

}  // namespace orvit::ui_html
