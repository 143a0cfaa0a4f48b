#pragma once
// Spool work of the meeting flows, run on the runtime's blocking pool (file I/O never runs on the two workers).

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "audio/spool_meta.hpp"
#include "common/async_runtime.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

// Runs `fn()` on the runtime's blocking pool and resumes with its result. `fn` is a named function object (see
// run_blocking).
template <class F>
auto on_blocking_pool(const DesktopRuntime& runtime, F& fn) {
  return run_blocking(runtime.runtime->blocking_pool(), fn);
}

// The pending sessions, newest first, as the meeting flows see them: first the spool marks of sessions uploaded
// in this run whose mark had failed are tried again, then the spool is listed, leaving out the sessions whose mark
// still fails (the cloud already holds them). The session being recorded is never listed. Takes the state mutex
// briefly, never across the file work.
boost::asio::awaitable<std::vector<SpoolSessionMeta>> list_pending_sessions(const DesktopRuntime& runtime);

// Marks a session uploaded; on failure logs a warning and remembers it for list_pending_sessions.
boost::asio::awaitable<void> mark_session_uploaded(const DesktopRuntime& runtime, std::string session_id,
                                                   std::string transcript_id);

// After a new credential: every pending session refused for sign-in or quota gets its retry count, error and class
// cleared (clear_credential_refusal), so the retries take it again. A failed write leaves that session as it was.
boost::asio::awaitable<void> clear_credential_refusals(const DesktopRuntime& runtime);

// list_pending_sessions, stored as the state's pending list; returns the list.
boost::asio::awaitable<std::vector<SpoolSessionMeta>> refresh_pending_spool(const DesktopRuntime& runtime);

}  // namespace orvit
