#pragma once
// Transcript assistant endpoints: summary, translation, re-transcription in a higher mode, questions, access
// changes and public share links for one meeting, and the workspace glossary. Header token only. The six
// transcript endpoints map the path id to its cloud transcript id first and refuse an id without one (400, each
// with its own message) before any cloud call. Cloud failures answer 502 with the error's outermost message.

#include <boost/asio/awaitable.hpp>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// POST "/local-api/transcripts/{id}/insights": the reply's "insights", else the whole reply. Nothing cached.
boost::asio::awaitable<HttpResponse> handle_tx_insights(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/transcripts/{id}/translate" (optional body "targetLanguage", else "language"; "en" by
// default): the whole reply; its "transcript" goes into the cached list.
boost::asio::awaitable<HttpResponse> handle_tx_translate(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/transcripts/{id}/upgrade-ultimate" (optional body "mode"): the updated record, cached.
boost::asio::awaitable<HttpResponse> handle_tx_upgrade_ultimate(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/transcripts/{id}/ask" and "/local/...": the vault's answer to the body's "question".
boost::asio::awaitable<HttpResponse> handle_tx_ask(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/transcripts/{id}/share-to-org" and "/local/...": moves the meeting into the body's "orgId"
// (none: private). Under the audio policy the meeting's local WAV is deleted, never the one being recorded.
boost::asio::awaitable<HttpResponse> handle_tx_share_to_org(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/transcripts/{id}/share" and "/local/...": creates a public link (retried once in the personal
// scope) and puts its "shareUrl" on the clipboard.
boost::asio::awaitable<HttpResponse> handle_tx_public_share(DesktopRuntime runtime, LocalRequest request);

// POST "/local-api/glossary": adds the body's "term", then stores a fresh workspace bootstrap. {"ok":true}.
boost::asio::awaitable<HttpResponse> handle_glossary_add(DesktopRuntime runtime, LocalRequest request);

// DELETE "/local-api/glossary/{id}": removes the term in the cloud and from the cached glossary. {"ok":true}.
boost::asio::awaitable<HttpResponse> handle_glossary_delete(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
