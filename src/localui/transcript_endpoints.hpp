#pragma once
// Transcript endpoints: list, open, edit and delete meeting transcripts. They know about the one meeting that may
// be recording: its transcript lives in memory (the live transcript) and in the spool session's metadata, and
// these endpoints answer and edit that copy instead of, or as well as, the cloud's. Cloud failures answer 502
// with the error's outermost message.

#include <boost/asio/awaitable.hpp>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// GET "/local-api/transcripts" (header or query token): the cloud list (at most 100; "q" and "starred"
// filters), or [] while signed out. Not cached.
boost::asio::awaitable<HttpResponse> handle_tx_list(DesktopRuntime runtime, LocalRequest request);

// GET "/local-api/transcripts/{id}": the live transcript for the recording meeting's local id, else the cloud
// record (retried once in the personal scope), marked "hasLocalAudio" or, under the audio policy,
// "zeroAudioPersist" with "audioFile" null.
boost::asio::awaitable<HttpResponse> handle_tx_get(DesktopRuntime runtime, LocalRequest request);

// PATCH "/local-api/transcripts/{id}" and "/local/transcripts/{id}": edits the live meeting's title, notes and
// speaker names locally, then forwards the whole body to the cloud when the meeting has a cloud id.
boost::asio::awaitable<HttpResponse> handle_tx_patch(DesktopRuntime runtime, LocalRequest request);

// DELETE "/local-api/transcripts/{id}": deletes in the cloud, then from the cached list.
boost::asio::awaitable<HttpResponse> handle_tx_delete(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
