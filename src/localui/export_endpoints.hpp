#pragma once
// Export and audio endpoints: save an export (a transcript format from the cloud, or the recording) into the
// downloads folder, return it as a download, and play the recording with byte ranges. Each prefers the local
// spool recording and otherwise goes to the cloud; the workspace audio policy forbids audio for workspaces that
// keep none. Access: the header token or the "token" query key.

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// POST "/local-api/transcripts/{id}/export": {"bytesWritten","filename","ok","savedPath"} once the file is
// complete under its final name.
boost::asio::awaitable<HttpResponse> handle_tx_export_save(DesktopRuntime runtime, LocalRequest request);

// GET "/local-api/transcripts/{id}/export": the export as an attachment, streamed.
boost::asio::awaitable<HttpResponse> handle_tx_export(DesktopRuntime runtime, LocalRequest request);

// GET "/local-api/transcripts/{id}/audio": the recording for playback (local with byte ranges, or the cloud's
// answer passed through), streamed.
boost::asio::awaitable<HttpResponse> handle_tx_audio(DesktopRuntime runtime, LocalRequest request);

// The answer to a failed cloud export. A refusal's HTTP status decides first (401 and 403 with the message, 404
// as "Stored audio not found for this meeting"); otherwise the lower-cased message: "403", "zero_audio_persist",
// "zero-audio-persist", "external_export_restricted" or "forbidden" give 403; "401" or "unauthorized" 401;
// "404" or "not found" the 404 above; anything else 502 with the message.
HttpResponse map_export_error_response(const Error& error);

}  // namespace orvit::localui
