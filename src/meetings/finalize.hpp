#pragma once
// Finalize and upload of stopped recordings: one upload at a time (`uploading_session_id` is the slot, and
// `upload_task` the abort handle of the task that holds it), progress for the banner, the live meeting's finalize
// or a plain resumable upload, and on failure the session's retry count and error with a retry after a growing
// delay. Each success uploads the next eligible pending session.
//
// The slot belongs to one task: only the task (or its guard) whose abort handle is stored resets it, so a late
// reset never clears the upload that came after.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/spool_meta.hpp"
#include "meetings/meeting_timing.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

// Starts the upload of a stopped session unless signed out or another upload holds the slot (the session then
// stays pending for a later retry). Takes the slot and stores the new task's abort handle together, then spawns
// `meeting_finalize_task`. Returns at once; never blocks.
void upload_finalized_meeting(const DesktopRuntime& runtime, const SpoolSessionMeta& session,
                              MeetingTimingPtr timing = default_meeting_timing());

// The progress function handed to the cloud upload calls of the task that `owner` aborts: while that task holds
// the upload slot, sets the upload view to `label`, active, with upload_progress_percent, and syncs.
std::function<void(std::uint64_t done, std::uint64_t total)> upload_progress_callback(
    DesktopRuntime runtime, std::string label, std::shared_ptr<AbortHandle> owner);

// After `delay`: unless a meeting records or an upload runs, uploads the session `session_id` if it is still
// pending.
boost::asio::awaitable<void> pending_spool_retry_task(DesktopRuntime runtime, std::string session_id,
                                                      std::chrono::seconds delay, MeetingTimingPtr timing);

// After the timing's clear delay: clears the done banner, whichever meeting it shows, and syncs when it was set.
boost::asio::awaitable<void> ready_notice_clear_task(DesktopRuntime runtime, MeetingTimingPtr timing);

}  // namespace orvit
