#pragma once
// POST "/local-api/dictation/action": dictation from the pages' buttons (the main page's test area, the pill) and
// the history's copy and re-insert.

#include <boost/asio/awaitable.hpp>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// Header token only. "action" (exact):
// - "start_test": the hotkey machine is latched hands-free now, then a sandbox capture starts (its text is shown
//   on the page, never pasted or copied); "commit" and "cancel": the machine goes Idle, then the capture is
//   committed or cancelled;
// - "copy": a string "text" goes on the clipboard (a missing clipboard is ignored);
// - "reinsert": the same, then the event "dictation" {"pasted":true,"sandboxOnly":true,"text"};
// - anything else, or "copy"/"reinsert" without a string "text": nothing.
// Answers {"ok":true}; the dictation actions sync the overlays themselves.
boost::asio::awaitable<HttpResponse> handle_dictation_action(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/open-web". Header token only. Opens the server URL followed by "path" (a string; "/" when
// absent) in the browser; a path that does not start with "/" gets one in front, so it can never change the host.
// Answers {"ok":true}.
boost::asio::awaitable<HttpResponse> handle_open_web(DesktopRuntime runtime, LocalRequest request);

// The address open-web opens for a path.
std::string web_app_url(std::string_view normalized_server_url, std::string_view path);

}  // namespace orvit::localui
