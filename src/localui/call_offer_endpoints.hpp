#pragma once
// The answers to a call offered in ask mode: accept it, always record such calls, or ignore its application for
// good (the snooze is in snooze_endpoint). Header token only; 403 with an empty body and no effect when it fails.

#include <boost/asio/awaitable.hpp>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// POST "/local-api/meeting/accept-detected": starts recording the offered call; {"ok":true} also when nothing is
// offered; 400 with the error when the start fails. The offer stays until the start clears it.
boost::asio::awaitable<HttpResponse> handle_meeting_accept(DesktopRuntime runtime, LocalRequest request);
// POST "/local-api/meeting/always-auto": switches detection to automatic recording (saved), then accepts.
boost::asio::awaitable<HttpResponse> handle_meeting_always_auto(DesktopRuntime runtime, LocalRequest request);
// POST "/local-api/meeting/ignore-app": adds the trimmed "appName" to the excluded applications unless it is there
// in any ASCII case, then cancels the recording (which snoozes its call) or drops the offer.
boost::asio::awaitable<HttpResponse> handle_meeting_ignore_app(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
