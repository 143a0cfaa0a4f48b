#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "common/text.hpp"
#include "native/core/shell_cmd.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

namespace {

// Form-urlencoded decoding ('+' is a blank) with invalid UTF-8 replaced.
std::string form_decode(std::string_view encoded) {
  auto pct = boost::urls::make_pct_string_view(encoded);
  if (!pct) return text::to_valid_utf8(encoded);
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  std::string out;
  for (const char c : pct->decode(opts)) out.push_back(c);
  return text::to_valid_utf8(out);
}

struct DeepLinkSignIn {
  std::optional<std::string> token;
  std::optional<std::string> org_id;
};

std::optional<DeepLinkSignIn> read_deep_link(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  DeepLinkSignIn out;
  if (!parsed->has_query()) return out;
  std::string_view query = parsed->encoded_query();
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    std::string value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key == "token" || key == "sessionToken") {
      out.token = std::move(value);
    } else if (key == "orgId" || key == "activeOrgId") {
      const std::string_view trimmed = text::trim(value);
      if (!trimmed.empty()) out.org_id = std::string(trimmed);
    }
  }
  return out;
}

}  // namespace

void DesktopRuntime::handle_deep_link_url(std::string_view url) const {
  const auto link = read_deep_link(url);
  if (!link || !link->token || link->token->empty()) return;
  apply_authenticated_session(AuthenticatedSession{*link->token, std::nullopt, std::nullopt, link->org_id});
  platform::macos_imp::dispatch_shell_cmd({platform::macos_imp::ShellCmd::ShowMainWindow{}});
}

}  // namespace orvit
