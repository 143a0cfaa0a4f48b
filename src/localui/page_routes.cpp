#include "localui/page_routes.hpp"

#include "localui/auth.hpp"
#include "localui/ui_html.hpp"

namespace orvit::localui {

namespace {

bool has_page_token(std::string_view ui_token, const LocalRequest& request) {
  const auto& query = request.token_query;
  return query && query->token && constant_time_equals(*query->token, ui_token);
}

// What the pages may load and do: their own inline scripts and styles, requests and media of this server only, and
// no framing, base change or form submission.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
    "media-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

template <std::string (*Render)(std::string_view)>
HttpResponse serve_page(std::string_view ui_token, const LocalRequest& request) {
  if (!has_page_token(ui_token, request)) return forbidden();
  HttpResponse res = HttpResponse::html(Render(ui_token));
  res.headers.emplace_back("Content-Security-Policy", kPagePolicy);
  return res;
}

using PageServer = HttpResponse (*)(std::string_view, const LocalRequest&);

Handler page_handler(const std::string& ui_token, PageServer serve) {
  return [ui_token, serve](LocalRequest request) -> boost::asio::awaitable<HttpResponse> {
    co_return serve(ui_token, request);
  };
}

// The server's access check of a page: the token in its query only.
AccessCheck page_access(const std::string& ui_token) {
  return [ui_token](const LocalRequest& request) -> std::optional<HttpResponse> {
    if (has_page_token(ui_token, request)) return std::nullopt;
    return forbidden();
  };
}

}  // namespace

HttpResponse serve_app_page(std::string_view ui_token, const LocalRequest& request) {
  return serve_page<ui_html::render_main_app_html>(ui_token, request);
}

HttpResponse serve_banner_page(std::string_view ui_token, const LocalRequest& request) {
  return serve_page<ui_html::render_banner_html>(ui_token, request);
}

HttpResponse serve_pill_page(std::string_view ui_token, const LocalRequest& request) {
  return serve_page<ui_html::render_pill_html>(ui_token, request);
}

void add_page_routes(Router& router, const std::string& ui_token) {
  const RouteSpec token_query{.query = QueryKind::kToken};
  router.add("GET", "/app", token_query, page_access(ui_token), page_handler(ui_token, serve_app_page));
  router.add("GET", "/banner", token_query, page_access(ui_token), page_handler(ui_token, serve_banner_page));
  router.add("GET", "/pill", token_query, page_access(ui_token), page_handler(ui_token, serve_pill_page));
}

}  // namespace orvit::localui
