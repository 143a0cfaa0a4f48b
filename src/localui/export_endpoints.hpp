#pragma once
// Export and audio endpoints: save an export (a transcript format from the cloud, or the recording) into the
// downloads folder, return it as a download, and play the recording with byte ranges. Each prefers the local
// spool recording and otherwise goes to the cloud; the workspace audio policy forbids audio for workspaces that
// keep none. Access: the header token or the "token" query key.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/error.hpp"
#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// The bounds of one save of a cloud export into the downloads folder.
struct ExportSaveLimits {
  std::uint64_t audio_max_bytes = std::uint64_t{2} << 30;    // 2 GiB
  std::uint64_t other_max_bytes = std::uint64_t{200} << 20;  // 200 MiB
  // From the request to the last byte.
  std::chrono::steady_clock::duration deadline = std::chrono::minutes(10);
  // The bytes free for the user in a folder; empty: statvfs. Blocking.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
};

// POST "/local-api/transcripts/{id}/export": {"bytesWritten","filename","ok","savedPath"} once the file is
// complete under its final name. A cloud export is bounded by `limits`: one past its size, its deadline or (when
// its length is announced) the free space answers 502 "Export too large", "Export timed out" or "Not enough free
// space for the export", and what was written is removed. The router cancels a save whose page has left, which
// removes its file as well.
boost::asio::awaitable<HttpResponse> handle_tx_export_save(DesktopRuntime runtime, LocalRequest request);
boost::asio::awaitable<HttpResponse> handle_tx_export_save_within(DesktopRuntime runtime, LocalRequest request,
                                                                  ExportSaveLimits limits);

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
