#include <boost/url/parse.hpp>

#include "common/form_query.hpp"
#include "common/text.hpp"
#include "native/core/shell_cmd.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

namespace {

struct DeepLinkSignIn {
  std::optional<std::string> token;
  std::optional<std::string> org_id;
};

std::optional<DeepLinkSignIn> read_deep_link(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  DeepLinkSignIn out;
  if (!parsed->has_query()) return out;
  for (auto& [key, value] : form_query::parse_lenient(parsed->encoded_query())) {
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

bool DesktopRuntime::handle_deep_link_url(std::string_view url) const {
  const auto link = read_deep_link(url);
  if (!link || !link->token || link->token->empty()) return false;
  apply_authenticated_session(AuthenticatedSession{*link->token, std::nullopt, std::nullopt, link->org_id});
  platform::macos_imp::dispatch_shell_cmd({platform::macos_imp::ShellCmd::ShowMainWindow{}});
  return true;
}

}  // namespace orvit
