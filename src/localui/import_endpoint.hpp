#pragma once
// POST "/local-api/upload-file": imports an audio or video file the user picked. The multipart body streams
// into a staged file in the temporary directory (never into memory), which is uploaded to the cloud for
// transcription and removed again, whatever happens.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "localui/http/http_types.hpp"
#include "localui/import_staging.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// What the parts of an import request gave: the staged file of the last "audio" or "file" part and the title,
// or the answer that ends the request.
struct ImportParts {
  std::optional<HttpResponse> refusal;  // 400 "Failed reading selected file" or 500 "Failed staging file"
  bool client_gone = false;             // the client went away: nobody reads an answer
  std::optional<StagedImportFile> file;
  std::string title = "Imported Meeting";
};

// POST "/local-api/upload-file" (header token): 401 "Sign in to Orvit Desktop first" when signed out, before
// any body byte is read; then the parts (read_import_parts), 400 "Select an audio or video file" without a file;
// then the upload as "Desktop Import" with the progress shown under the title, and a fresh workspace. Answers
// {"ok":true,"title","transcriptId"}, or 502 with the upload's error, logged; an error that names the staged
// file's path is answered "Failed reading selected file" instead. The staged file never outlives the request
// (ImportCleanupGuard), also when the client leaves.
boost::asio::awaitable<HttpResponse> handle_upload_file(DesktopRuntime runtime, LocalRequest request);

// Reads the multipart body of `request` part by part. A file part ("audio" or "file") is written as it arrives
// to a new staged file named after its cleaned file name ("imported.wav" when it has none), replacing (and
// removing) the file of an earlier part. A "title" part that reads as text and is not blank gives the title,
// trimmed. Other parts are skipped. A body that breaks inside a file part is 400 "Failed reading selected file";
// one that breaks elsewhere ends the reading as if no more parts came.
boost::asio::awaitable<ImportParts> read_import_parts(const DesktopRuntime& runtime, const LocalRequest& request);

}  // namespace orvit::localui
