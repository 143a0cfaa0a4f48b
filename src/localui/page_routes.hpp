#pragma once
// GET "/app", "/banner" and "/pill": the pages, behind the "token" query key alone.

#include <string>
#include <string_view>

#include "localui/http/http_types.hpp"
#include "localui/http/router.hpp"

namespace orvit::localui {

// Each answers 403 with an empty body unless the request's "token" query key equals `ui_token` byte for byte (the
// token header is not consulted here); otherwise 200 with the page rendered anew for this request, as
// "text/html; charset=utf-8" and with no caching headers.
HttpResponse serve_app_page(std::string_view ui_token, const LocalRequest& request);
HttpResponse serve_banner_page(std::string_view ui_token, const LocalRequest& request);
HttpResponse serve_pill_page(std::string_view ui_token, const LocalRequest& request);

// Registers the three page routes, each with the `TokenQuery` record and its own copy of `ui_token`.
void add_page_routes(Router& router, const std::string& ui_token);

}  // namespace orvit::localui
