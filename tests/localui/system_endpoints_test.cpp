#include "localui/system_endpoints.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_cloud/fake_cloud_server.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using testing_support::DesktopRuntimeTest;
using testing_support::eventually;

TEST_F(DesktopRuntimeTest, FocusInstanceChecksTheHeaderThenHandlesTheLinkAndShowsTheWindow) {
  auto cloud = fake_cloud::FakeCloudServer::start();
  rt_->config->with([&](DesktopConfig& c) { c.server_url = cloud->url(); });
  auto request = [&](std::optional<std::string> token, json body) {
    localui::LocalRequest req;
    if (token) req.headers.add("x-orvit-desktop-token", *token);
    req.json_body = std::move(body);
    return localui::handle_focus_instance(*rt_, req);
  };
  auto refused = request(std::nullopt, json{{"deepLink", "orvit://x?token=t"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "");
  EXPECT_TRUE(fake_native::take_calls().empty());
  EXPECT_FALSE(config().session_token);

  for (const json& body : {json{{"deepLink", "   "}}, json{{"deepLink", nullptr}}, json::array(), json{{"x", 1}}}) {
    const auto res = request(rt_->ui_token, body);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"ok":true,"version":"1.4.10"})");
    EXPECT_EQ(fake_native::take_calls(), std::vector<std::string>{"show_main_window()"}) << body.dump();
  }
  EXPECT_FALSE(config().session_token);

  request(rt_->ui_token, json{{"deepLink", "orvit://x?token=t"}});
  EXPECT_EQ(config().session_token, "t");
  // The sign-in goes on with the workspace bootstrap.
  EXPECT_TRUE(eventually([&] { return !cloud->requests_to("/api/mobile/bootstrap").empty(); }));
}

}  // namespace
}  // namespace orvit
