// The embedded pages: rendering fills every placeholder, and the page sources keep the rules that let them open
// with no network (no outside resource, system fonts) and show no em dash.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "localui/ui_html.hpp"
#include "runtime/config.hpp"

namespace orvit::ui_html {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmDash = "\xE2\x80\x94";

std::string random_token() {
  std::random_device seed;
  std::mt19937_64 gen(seed());
  constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 64; ++i) token += kHex[gen() % 16];
  return token;
}

struct RenderedPage {
  const char* name;
  std::string html;
};

std::vector<RenderedPage> render_all(const std::string& token) {
  return {
      {"pill", render_pill_html(token)}, {"banner", render_banner_html(token)}, {"app", render_main_app_html(token)}};
}

TEST(PageRendering, FillsEveryPlaceholderWithTheTokenAndTheVersion) {
  const std::string token = random_token();
  for (const auto& [name, html] : render_all(token)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(html.find(kTokenPlaceholder), std::string::npos);
    EXPECT_EQ(html.find(kVersionPlaceholder), std::string::npos);
    EXPECT_EQ(html.find(kEmDash), std::string::npos);
    EXPECT_TRUE(text::is_valid_utf8(html));
    // The script's first statement holds the token.
    const std::string constant = std::string(name) == "app" ? "UI_TOKEN" : "TOKEN";
    const auto script = html.find("<script>\n");
    ASSERT_NE(script, std::string::npos);
    const std::string first_statement = "const " + constant + " = \"" + token + "\";";
    EXPECT_EQ(html.substr(script + 9, first_statement.size()), first_statement);
  }
  const std::string app = render_main_app_html(token);
  EXPECT_NE(app.find("Orvit Desktop v1.4.10<"), std::string::npos);
  EXPECT_NE(app.find("<title>Orvit Desktop</title>"), std::string::npos);
}

TEST(PageRendering, IsLiteralWithNoEscapingAndRendersAnyTextAsGiven) {
  // The page routes only ever pass the runtime's hexadecimal token; rendering itself never fails or escapes.
  const std::string odd = "a\"b<c>&__APP_VERSION__";
  const std::string pill = render_pill_html(odd);
  EXPECT_NE(pill.find("const TOKEN = \"" + odd + "\";"), std::string::npos);
  // Token first, version second: a version placeholder brought in by the token is filled as well.
  EXPECT_NE(render_main_app_html(odd).find("const UI_TOKEN = \"a\"b<c>&1.4.10\";"), std::string::npos);
}

// The code points the pages may hold beyond ASCII: the middle dot anywhere, and the Arabic of one language name.
bool allowed_outside_ascii(std::string_view line, char32_t cp) {
  if (cp == 0x00B7) return true;
  return cp >= 0x0600 && cp <= 0x06FF &&
         text::contains(line, "Arabic (\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9)");
}

TEST(PageSources, HoldNoEmDashAndOnlyTheAllowedCharactersBeyondAscii) {
  int files_checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ORVIT_WEB_DIR)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    const auto content = files::read_all(entry.path());
    ASSERT_TRUE(content);
    ++files_checked;
    EXPECT_TRUE(text::is_valid_utf8(*content));
    std::size_t line_start = 0;
    while (line_start < content->size()) {
      const auto line_end = std::min(content->find('\n', line_start), content->size());
      const std::string_view line = std::string_view(*content).substr(line_start, line_end - line_start);
      for (std::size_t pos = 0; pos < line.size();) {
        const auto at = pos;
        const char32_t cp = text::decode_utf8(line, pos);
        if (cp >= 0x80) {
          EXPECT_TRUE(allowed_outside_ascii(line, cp))
              << "U+" << std::hex << static_cast<unsigned>(cp) << " in \"" << line << "\" at byte " << std::dec << at;
        }
      }
      line_start = line_end + 1;
    }
  }
  EXPECT_GE(files_checked, 3);
}

// The page text without the default server address, which the settings view shows as text (never loads).
std::string without_default_server_url(std::string html) {
  const std::string url(config::default_server_url());
  for (auto at = html.find(url); at != std::string::npos; at = html.find(url, at)) html.erase(at, url.size());
  return html;
}

TEST(PageSources, LoadNothingFromOutsideThePage) {
  // Attribute and style references: only same-page fragments and paths of the local server may appear.
  const std::regex reference(R"((?:\b(?:src|href|action|poster|srcset)\s*=\s*["']?|url\(\s*["']?)([^"'\s>)]*))",
                             std::regex::icase);
  for (auto [name, html] : render_all(random_token())) {
    SCOPED_TRACE(name);
    html = without_default_server_url(std::move(html));
    for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
      const std::string target = (*it)[1];
      EXPECT_FALSE(target.starts_with("//")) << target;
      EXPECT_EQ(target.find(':'), std::string::npos) << "a scheme in " << target;
    }
    EXPECT_EQ(html.find("://"), std::string::npos);
    EXPECT_EQ(html.find("@import"), std::string::npos);
    EXPECT_EQ(html.find("@font-face"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("<iframe"), std::string::npos);
    EXPECT_NE(html.find("system-ui"), std::string::npos);
  }
}

TEST(PageSources, TheSettingsViewNamesTheProgramsDefaultServer) {
  const std::string app = render_main_app_html(random_token());
  EXPECT_NE(app.find("const DEFAULT_SERVER_URL = '" + std::string(config::default_server_url()) + "';"),
            std::string::npos);
}

}  // namespace
}  // namespace orvit::ui_html
