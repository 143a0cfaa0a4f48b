#include "localui/state_endpoint.hpp"

#include <gtest/gtest.h>

#include "localui/local_ui_router.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using testing_support::DesktopRuntimeTest;

TEST_F(DesktopRuntimeTest, StateAnswersTheSnapshotToTheHeaderTokenOnly) {
  auto pages = rt_->events->subscribe();
  auto request = [&](std::optional<std::string> header, std::optional<std::string> query) {
    localui::LocalRequest req;
    if (header) req.headers.add("X-Orvit-Desktop-Token", *header);
    if (query) {
      req.token_query.emplace();
      req.token_query->token = query;
    }
    return localui::handle_get_state(*rt_, req);
  };
  for (const auto& refused : {request(std::nullopt, std::nullopt), request(std::nullopt, rt_->ui_token),
                              request("wrong", rt_->ui_token), request(rt_->ui_token + " ", std::nullopt)}) {
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "");
  }

  rt_->set_clean_status("Ready", false);
  const auto res = request(rt_->ui_token, std::nullopt);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "application/json");
  const json body = *parse_json_strict(res.body);
  EXPECT_EQ(body, rt_->build_state_json());
  EXPECT_EQ(body.size(), 24u);
  EXPECT_EQ(body["statusBanner"]["message"], "Ready");

  // Reading changes nothing and tells no page.
  std::shared_ptr<const UiEvent> event;
  EXPECT_EQ(pages.try_recv(event), UiEventReceiver::Status::kEmpty);
  EXPECT_TRUE(fake_native::take_calls().empty());
}

TEST_F(DesktopRuntimeTest, StateRouteReadsNoQuery) {
  auto router = localui::build_local_ui_router(*rt_);
  const auto match = router->match("GET", "/local-api/state");
  ASSERT_EQ(match.outcome, localui::Router::Match::Outcome::kFound);
  EXPECT_EQ(match.route->spec.query, localui::QueryKind::kNone);
  EXPECT_EQ(match.route->spec.body, localui::BodyKind::kNone);
  EXPECT_EQ(router->match("POST", "/local-api/state").outcome, localui::Router::Match::Outcome::kMethodNotAllowed);
}

}  // namespace
}  // namespace orvit
