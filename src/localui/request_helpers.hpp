#pragma once
// What the endpoints share: the plain {"ok":true} answer, reading the members of a JSON request body (a member that
// is missing, or not of the expected JSON type, counts as absent; the body itself may be any JSON value, or none),
// and a settings change saved on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/async_runtime.hpp"
#include "common/json.hpp"
#include "localui/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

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

// Applies `change` to the settings and saves them while the configuration mutex is held, on the blocking pool (see
// DesktopRuntime::save_settings_locked: a failed save is logged and the change stands in memory). Returns what
// `change` returns. `change` is a named function object that outlives the wait.
template <class F>
auto change_and_save_settings(const DesktopRuntime& runtime, const F& change)
    -> boost::asio::awaitable<std::invoke_result_t<const F&, DesktopConfig&>> {
  using Changed = std::invoke_result_t<const F&, DesktopConfig&>;
  auto change_and_save = [runtime, &change] {
    return runtime.config->with([&](DesktopConfig& c) -> Changed {
      if constexpr (std::is_void_v<Changed>) {
        change(c);
        runtime.save_settings_locked(c);
      } else {
        Changed changed = change(c);
        runtime.save_settings_locked(c);
        return changed;
      }
    });
  };
  co_return co_await run_blocking(runtime.runtime->blocking_pool(), change_and_save);
}

}  // namespace orvit::localui
