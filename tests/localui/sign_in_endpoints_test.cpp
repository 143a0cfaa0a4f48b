// The sign-in endpoints against the fake cloud: the browser flows' nonces and pages, the e-mail, password, pairing
// and API-key flows, and sign-out.

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "localui/auth_endpoints.hpp"
#include "tests/support/meeting_fixture/meeting_fixture.hpp"

namespace orvit::localui {
namespace {

using fake_cloud::FakeCloudServer;
using testing_support::eventually;
using testing_support::MeetingTest;

class SignInEndpointsTest : public MeetingTest {
 protected:
  void SetUp() override {
    MeetingTest::SetUp();
    rt_->local_ui_port->with([](std::uint16_t& p) { p = 4567; });
  }
  LocalRequest request(std::optional<json> body = std::nullopt) {
    LocalRequest req;
    req.headers.add("x-orvit-desktop-token", rt_->ui_token);
    req.json_body = std::move(body);
    return req;
  }
  LocalRequest callback(std::optional<std::string> nonce, std::optional<std::string> token,
                        std::optional<std::string> org = std::nullopt,
                        std::optional<std::string> error = std::nullopt) {
    LocalRequest req;  // the callback carries no UI token
    req.auth_callback_query =
        LoopbackAuthCallbackQuery{std::move(token), std::move(nonce), std::move(org), std::move(error)};
    return req;
  }
  // Starts a browser sign-in and returns its nonce (read back from the URL it answered).
  std::string browser_start() {
    const auto res = run(handle_browser_auth_start(*rt_, request()));
    EXPECT_EQ(res.status, 200);
    const std::string url = json::parse(res.body)["url"];
    return url.substr(url.find("&nonce=") + 7);
  }
  std::optional<std::string> token() const { return rt_->config->copy().session_token; }
  void forget_sign_in() {
    rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
  }
};

TEST_F(SignInEndpointsTest, BrowserStartsAnswerTheServicePagesWithAFreshNonce) {
  const auto browser = run(handle_browser_auth_start(*rt_, request()));
  const auto google = run(handle_google_auth_start(*rt_, request()));
  const std::string browser_url = json::parse(browser.body)["url"];
  const std::string google_url = json::parse(google.body)["url"];
  EXPECT_TRUE(browser_url.starts_with(cloud_->url() + "/api/auth/desktop-handoff?port=4567&nonce=dn_")) << browser_url;
  EXPECT_TRUE(google_url.starts_with(cloud_->url() + "/api/auth/google/start?client=desktop&desktopPort=4567&"
                                                     "desktopNonce=dn_"))
      << google_url;
  EXPECT_EQ(json::parse(browser.body)["ok"], true);
  const std::string nonce = browser_url.substr(browser_url.find("&nonce=") + 7);
  EXPECT_EQ(nonce.size(), 35u);
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.pending_auth_nonces.size(); }), 2u);
  EXPECT_TRUE(eventually([] {
    const auto calls = fake_native::calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("open_url("); }) ==
           2;
  }));
  LocalRequest tokenless;
  EXPECT_EQ(run(handle_browser_auth_start(*rt_, tokenless)).status, 403);
}

// No browser started: the page gets the error, not "Opened your browser".
TEST_F(SignInEndpointsTest, ABrowserThatDoesNotStartIsAnError) {
  fake_native::Fixtures nothing_opens;
  nothing_opens.opener_started = false;
  fake_native::set_fixtures(nothing_opens);
  for (auto handler : {handle_browser_auth_start, handle_google_auth_start}) {
    const auto res = run(handler(*rt_, request()));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(json::parse(res.body)["error"], "Could not open your browser");
  }
}

// Each nonce is good for one callback within 900 s, and what the callback brings decides the page.
TEST_F(SignInEndpointsTest, CallbackNonceTable) {
  const std::string first = browser_start();
  const std::string second = browser_start();

  auto res = run(handle_loopback_auth_callback(*rt_, callback(first, "tok_browser", "  ")));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
  EXPECT_NE(res.body.find("Signed in to Orvit Desktop"), std::string::npos);
  EXPECT_NE(res.body.find("Right Alt voice dictation"), std::string::npos);
  EXPECT_EQ(res.body.find("<script"), std::string::npos);
  EXPECT_EQ(token(), "tok_browser");
  EXPECT_EQ(rt_->config->copy().active_org_id, std::nullopt);  // a blank orgId signs in without one

  res = run(handle_loopback_auth_callback(*rt_, callback(first, "tok_again")));
  EXPECT_NE(res.body.find("Sign-in session expired"), std::string::npos);
  EXPECT_EQ(token(), "tok_browser");

  res = run(handle_loopback_auth_callback(*rt_, callback(second, "tok_second", "org_7")));
  EXPECT_NE(res.body.find("Signed in to Orvit Desktop"), std::string::npos);
  EXPECT_EQ(token(), "tok_second");
  EXPECT_EQ(rt_->config->copy().active_org_id, "org_7");

  // An error wins over a token, and uses the nonce up.
  const std::string cancelled = browser_start();
  fake_native::take_calls();
  res = run(handle_loopback_auth_callback(*rt_, callback(cancelled, "tok_x", std::nullopt, "access_denied")));
  EXPECT_NE(res.body.find("Sign-in not completed"), std::string::npos);
  EXPECT_EQ(token(), "tok_second");
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.status_banner; }),
            (StatusBannerMsg{"Browser sign-in cancelled: access_denied", true}));
  const auto calls = fake_native::calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "show_main_window()"), calls.end());
  res = run(handle_loopback_auth_callback(*rt_, callback(cancelled, "tok_x")));
  EXPECT_NE(res.body.find("Sign-in session expired"), std::string::npos);

  // A blank token: an empty 400, and the nonce is gone.
  const std::string blank = browser_start();
  res = run(handle_loopback_auth_callback(*rt_, callback(blank, "   ", std::nullopt, "")));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "");
  res = run(handle_loopback_auth_callback(*rt_, callback(blank, "tok_y")));
  EXPECT_NE(res.body.find("Sign-in session expired"), std::string::npos);

  // 900 whole seconds old is expired; 899 is not. Half a second into the 899th, so that the check may come up to
  // half a second later on a busy machine.
  const std::string old_nonce = browser_start();
  const std::string young_nonce = browser_start();
  rt_->state->with([&](RuntimeMutableState& s) {
    const auto now = std::chrono::steady_clock::now();
    s.pending_auth_nonces[old_nonce] = now - std::chrono::seconds(900);
    s.pending_auth_nonces[young_nonce] = now - std::chrono::milliseconds(899'500);
  });
  res = run(handle_loopback_auth_callback(*rt_, callback(old_nonce, "tok_old")));
  EXPECT_NE(res.body.find("Sign-in session expired"), std::string::npos);
  res = run(handle_loopback_auth_callback(*rt_, callback(young_nonce, "tok_young")));
  EXPECT_NE(res.body.find("Signed in to Orvit Desktop"), std::string::npos);
  EXPECT_EQ(token(), "tok_young");

  res = run(handle_loopback_auth_callback(*rt_, callback(std::nullopt, "tok_z")));
  EXPECT_NE(res.body.find("Sign-in session expired"), std::string::npos);
  for (const auto& page : {auth_expired_page(), auth_not_completed_page(), auth_connected_page()}) {
    EXPECT_EQ(page.find("\u2014"), std::string::npos);
  }
}

TEST_F(SignInEndpointsTest, CodePasswordAndPairingFlowsSignInOrAnswerTheCloudsError) {
  auto res = run(handle_email_start(*rt_, request(json{{"email", " a@b.example "}})));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(json::parse(res.body), (json{{"ok", true}, {"sent", true}}));
  EXPECT_EQ(json::parse(cloud_->requests_to("/api/auth/email/start").back().body)["email"], "a@b.example");
  res = run(handle_email_start(*rt_, request(json{{"email", "nobody"}})));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(json::parse(res.body), (json{{"error", "Enter a valid email address"}}));

  res = run(handle_email_verify(*rt_, request(json{{"email", "a@b.example"}, {"code", " 123456 "}})));
  EXPECT_EQ(json::parse(res.body), (json{{"ok", true}}));
  EXPECT_TRUE(token()->starts_with("tok_session_"));
  // The sign-in saves the address it was given; the workspace bootstrap it starts may already have put the
  // account's own address (the fake's) in its place.
  const auto email = rt_->config->copy().user_email.value_or("");
  EXPECT_TRUE(email == "a@b.example" || email == "test@example.com") << email;

  // "register" only as the JSON boolean true registers.
  forget_sign_in();
  res = run(handle_password_auth(
      *rt_, request(json{{"email", "p@b.example"}, {"password", "correct horse"}, {"register", "true"}})));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(cloud_->requests_to("/api/auth/login").size(), 1u);
  EXPECT_TRUE(cloud_->requests_to("/api/auth/register").empty());
  res = run(
      handle_password_auth(*rt_, request(json{{"email", "p@b.example"}, {"password", "short"}, {"register", true}})));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(json::parse(res.body), (json{{"error", "Password is too short"}}));

  forget_sign_in();
  res = run(handle_pair_auth(*rt_, request(json{{"code", "WRONG"}})));
  EXPECT_EQ(res.status, 400);
  EXPECT_FALSE(token());
  res = run(handle_pair_auth(*rt_, request(json{{"code", " abc123 "}})));
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(token());
  // The password never reaches a log line or the state.
  EXPECT_EQ(dump_compact(rt_->build_state_json()).find("correct horse"), std::string::npos);
}

TEST_F(SignInEndpointsTest, ApiKeyIsTrimmedOrRefusedAndSignOutForgetsEverything) {
  auto res = run(handle_apikey_auth(*rt_, request(json{{"apiKey", "sk_live_123"}})));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(json::parse(res.body), (json{{"error", "Personal or Organization API keys start with 'orv_'."}}));
  EXPECT_FALSE(rt_->config->copy().api_key);
  res = run(handle_apikey_auth(*rt_, request(json{{"apiKey", "  orv_key  "}})));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(rt_->config->copy().api_key, "orv_key");
  EXPECT_EQ(json::parse(*files::read_all(dir_ / "config.json"))["apiKey"], "orv_key");
  EXPECT_TRUE(eventually([&] { return !cloud_->requests_to("/api/mobile/bootstrap").empty(); }));

  rt_->state->with([](RuntimeMutableState& s) {
    s.orgs = {json{{"id", "o"}}};
    s.transcripts = {json{{"id", "t"}}};
    s.user = json{{"email", "x"}};
  });
  res = run(handle_logout(*rt_, request()));
  EXPECT_EQ(json::parse(res.body), (json{{"ok", true}}));
  const auto cfg = rt_->config->copy();
  EXPECT_FALSE(cfg.api_key || cfg.session_token || cfg.user_email || cfg.active_org_id);
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.orgs.empty() && s.transcripts.empty(); }));
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.user.is_null(); }));
  // Signed out already: still answered, and the settings are saved.
  std::filesystem::remove(dir_ / "config.json");
  EXPECT_EQ(run(handle_logout(*rt_, request())).status, 200);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config.json"));
}

}  // namespace
}  // namespace orvit::localui
