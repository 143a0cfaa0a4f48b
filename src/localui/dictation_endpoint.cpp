#include "localui/dictation_endpoint.hpp"

#include "common/async_runtime.hpp"
#include "common/time.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "native/core/platform_services.hpp"

namespace orvit::localui {
namespace {

namespace native = platform::macos_imp;

// Runs a hotkey action that the page asked for, with the machine set first to the state that action leaves.
asio::awaitable<void> run_page_action(const DesktopRuntime& rt, const HotkeyState& machine_state, HotkeyAction action,
                                      bool sandbox_only) {
  rt.hotkey_fsm->with([&](HotkeyFsm& fsm) { fsm.state = machine_state; });
  co_await rt.handle_hotkey_action(action, sandbox_only);
}

}  // namespace

asio::awaitable<HttpResponse> handle_dictation_action(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const json& body = *request.json_body;
  const auto action = string_member(body, "action");
  if (!action) co_return json_ok();
  if (*action == "start_test" || *action == "commit" || *action == "cancel") {
    // The page's capture is hands-free from its start and ends with its own buttons.
    const bool start = *action == "start_test";
    HotkeyState next = HotkeyState::Idle{};
    if (start) next = HotkeyState::HandsFreeLatched{std::nullopt, timefmt::epoch_ms(rt.wall_clock())};
    const HotkeyAction hotkey = start                 ? HotkeyAction::StartSpeculativeCapture
                                : *action == "commit" ? HotkeyAction::CommitDictation
                                                      : HotkeyAction::CancelCapture;
    co_await run_page_action(rt, next, hotkey, start);
  } else if (*action == "copy" || *action == "reinsert") {
    const auto text = string_member(body, "text");
    if (!text) co_return json_ok();
    co_await run_blocking(rt.runtime->blocking_pool(), [&] { (void)native::write_clipboard_text(*text); });
    if (*action == "reinsert") {
      // The main page appends such text to its dictation test area.
      rt.events->send("dictation", dump_compact(json{{"pasted", true}, {"sandboxOnly", true}, {"text", *text}}));
    }
  }
  co_return json_ok();
}

std::string web_app_url(std::string_view normalized_server_url, std::string_view path) {
  std::string url(normalized_server_url);
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

asio::awaitable<HttpResponse> handle_open_web(DesktopRuntime rt, LocalRequest request) {
  if (!check_ui_auth(rt.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto path = string_member(*request.json_body, "path");
  const std::string server = rt.config->with([](const DesktopConfig& c) { return c.normalized_server_url(); });
  const std::string url = web_app_url(server, path ? std::string_view(*path) : std::string_view("/"));
  const bool started =
      co_await run_blocking(rt.runtime->blocking_pool(), [&] { return native::open_external_url(url); });
  if (!started) co_return json_err(500, "Could not open your browser");
  co_return json_ok();
}

}  // namespace orvit::localui
