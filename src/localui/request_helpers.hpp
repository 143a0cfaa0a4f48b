#pragma once
// What the sign-in and meeting endpoints share: the header-token check, the plain {"ok":true} answer, and reading
// the members of a JSON request body (a member that is missing, or not of the expected JSON type, counts as absent;
// the body itself may be any JSON value).

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "localui/http_types.hpp"
#include "meetings/spool_tasks.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// check_ui_auth with the header token only (a token in the query does not count).
bool header_authorized(const DesktopRuntime& runtime, const LocalRequest& request);
// 200 {"ok":true}.
HttpResponse ok_answer();

// `body[key]` when `body` is an object holding a string there.
std::optional<std::string> body_string(const std::optional<json>& body, std::string_view key);
// The same string trimmed; the empty text when absent.
std::string body_trimmed(const std::optional<json>& body, std::string_view key);
// True only when `body[key]` is the JSON boolean true.
bool body_true(const std::optional<json>& body, std::string_view key);
// Whether `body` is an object with the member `key`, of any type.
bool body_has(const std::optional<json>& body, std::string_view key);

// Applies `change` to the settings and saves them while the configuration mutex is held, on the blocking pool; a
// failed save is ignored (the change stands in memory and goes out with the next save). `change` is a named
// function object that outlives the wait.
template <class F>
boost::asio::awaitable<void> change_and_save_settings(const DesktopRuntime& runtime, const F& change) {
  auto change_and_save = [runtime, &change] {
    runtime.config->with([&](DesktopConfig& c) {
      change(c);
      (void)c.save_to_dir(runtime.data_dir);
    });
  };
  co_await on_blocking_pool(runtime, change_and_save);
}

}  // namespace orvit::localui
