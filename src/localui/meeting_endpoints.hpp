#pragma once
// The meeting control endpoints: start, stop, pause, cancel, the answers to a detected call (accept, always
// record, snooze, ignore the application), the banner's and pill's buttons, the live notes and the status line's
// dismissal. Each checks the header token (403 with an empty body and no effect when it fails), changes a few state
// fields or settings, calls one meeting operation or the shell, and answers a JSON object.

#include <boost/asio/awaitable.hpp>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// POST "/local-api/meeting/start": {"ok":true,"sessionId":id or null}; 400 with the error when the start fails.
boost::asio::awaitable<HttpResponse> handle_meeting_start(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_meeting_stop(DesktopRuntime runtime, LocalRequest request);
// {"ok":true,"paused":bool}: a toggle, also when no meeting records.
boost::asio::awaitable<HttpResponse> handle_meeting_pause(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_meeting_cancel(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_cancel_upload(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_banner_compact(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_dismiss_done(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_dismiss_msg(DesktopRuntime runtime, LocalRequest request);
// "/local-api/banner/hide" (and "/local/"): with {"always": true} the floating bar is switched off for good.
boost::asio::awaitable<HttpResponse> handle_banner_hide(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_banner_open_live(DesktopRuntime runtime, LocalRequest request);
// "/local-api/live/notes" (and "/local/"): the recording's notes, locally and, signed in, on its cloud transcript.
boost::asio::awaitable<HttpResponse> handle_live_notes_save(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_open_transcript_from_banner(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_pill_open_signin(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
