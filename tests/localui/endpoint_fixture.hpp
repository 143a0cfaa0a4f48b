#pragma once
// Calls a local-API handler the way the server does after the route's extractors: a JSON body (or none) and the
// token header (or none), run on the runtime until it answers.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json.hpp"
#include "localui/http_types.hpp"
#include "tests/support/dictation_fixture/dictation_fixture.hpp"

namespace orvit::testing_support {

class LocalEndpointTest : public SignedInRuntimeTest {
 protected:
  using CoroutineHandler = boost::asio::awaitable<localui::HttpResponse> (*)(DesktopRuntime, localui::LocalRequest);

  localui::HttpResponse call(CoroutineHandler handler, std::optional<json> body = json::object(),
                             bool with_token = true) {
    localui::LocalRequest request;
    request.method = "POST";
    if (with_token) request.headers.add("x-orvit-desktop-token", rt_->ui_token);
    request.json_body = std::move(body);
    return async_->block_on(handler(*rt_, std::move(request)));
  }
  static json body_of(const localui::HttpResponse& response) {
    auto parsed = parse_json_strict(response.body);
    return parsed ? *parsed : json("(not JSON) " + response.body);
  }
  static json ok() { return json{{"ok", true}}; }
};

}  // namespace orvit::testing_support
