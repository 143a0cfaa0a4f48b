#pragma once
// Spool endpoints: the offline recordings of the crash-safe spool. Discard all pending sessions after an explicit
// confirmation, retry one session's upload, delete one session, and play one session's audio. The session being
// recorded is never discarded, deleted or retried. Spool work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// POST "/local-api/spool/discard-all" (raw body {"confirmed": true}): {"discarded":count,"ok":true}; without the
// confirmation 400 {"code":"CONFIRMATION_REQUIRED","error":...,"ok":false} and nothing changes.
boost::asio::awaitable<HttpResponse> handle_spool_discard_all(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/spool/{id}/retry": {"ok":true} for a pending session (404 "Offline recording not found"
// otherwise); the upload's outcome is not awaited.
boost::asio::awaitable<HttpResponse> handle_spool_retry(DesktopRuntime runtime, LocalRequest request);

// DELETE "/local-api/spool/{id}": {"ok":true} once both files are gone (also for a session that does not exist).
// An id holding "/", "\", ".." or a control character is 400 with an empty body; the session being recorded is
// 400 "Spool session {id} is still being recorded" and keeps its files.
boost::asio::awaitable<HttpResponse> handle_spool_delete(DesktopRuntime runtime, LocalRequest request);

// GET "/local-api/spool/{id}/audio" (header or query token): the session's WAV with byte ranges.
boost::asio::awaitable<HttpResponse> handle_spool_audio(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
