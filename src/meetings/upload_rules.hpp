#pragma once
// The rules by which recordings are uploaded and retried: which failures are retried and after how long, which
// pending session is picked next, and how upload progress shows as a percentage. Pure functions; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/spool_meta.hpp"
#include "common/error.hpp"

namespace orvit {

// A session is not retried automatically once its retry count reaches this.
inline constexpr std::uint32_t kMaxUploadRetries = 20;

// The rule for a stored `lastError`: false for none; otherwise true when the text, ASCII-lower-cased, contains
// "401", "402", "sign in", "authentication required", "quota" or "upgrade".
bool is_auth_or_quota_error(const std::optional<std::string>& text);

// The kind of an upload failure, stored as the session's "lastFailureClass".
enum class UploadFailureClass { kAuth, kQuota, kHttp, kTransport, kIo };

// "auth", "quota", "http", "transport" or "io".
std::string_view upload_failure_class_name(UploadFailureClass failure);

// The class of a failure seen in this process, decided on kind and status rather than digits in the text: a refusal
// with HTTP status 401, or a message holding "sign in" or "authentication required", is kAuth; status 402, or
// "quota" or "upgrade" in the message, is kQuota (ASCII case-insensitive); other refusals and unreadable replies
// are kHttp, failures to send or receive kTransport, anything else kIo. "Upload chunk 401 failed: ... (HTTP 500)"
// is kHttp.
UploadFailureClass classify_upload_failure(const Error& error);

// Whether the session waits for a new sign-in before it is retried: its stored class is "auth" or "quota"; a
// record without a class (written by an older version) falls back to is_auth_or_quota_error of its text.
bool awaits_new_credential(const SpoolSessionMeta& session);

// The session as a new credential leaves it when it awaits one: retry count 0, no stored error, no class. False
// (and the session unchanged) otherwise.
bool clear_credential_refusal(SpoolSessionMeta& session);

// Whether a failed live finalize means the live meeting is gone from the cloud, so the recording is uploaded as a
// new one: a refusal with status 404, or "not found" in the message (ASCII case-insensitive).
bool live_meeting_is_gone(const Error& error);

// "rate limit" in the ASCII-lower-cased text.
bool is_rate_limited(std::string_view text);

// The retry count after a failure: at most 2 when rate-limited (so rate limits are retried without end), else one
// more, saturating.
std::uint32_t retry_count_after_failure(std::uint32_t retry_count, bool rate_limited);

// The wait before the automatic retry of a failure: 65 s when rate-limited, else min(5 x 2^min(count, 5), 120) s
// for the new retry count (10, 20, 40, 80, then 120 s).
std::chrono::seconds upload_retry_delay(std::uint32_t retry_count, bool rate_limited);

// The banner's percentage for `done` of `total` bytes: 50 for a total of 0; 96 once done reaches total; otherwise
// done / total x 92 rounded half away from zero, kept within 5..96.
std::uint8_t upload_progress_percent(std::uint64_t done, std::uint64_t total);

// The first session of `sessions` (in list order, newest first) with fewer than 20 retries that does not await a
// new credential.
std::optional<SpoolSessionMeta> find_retryable_spool_session(const std::vector<SpoolSessionMeta>& sessions);

// The session that follows a successful upload of `done_id`: the first listed one with another id, fewer than 20
// retries, that does not await a new credential.
std::optional<SpoolSessionMeta> next_session_after_upload(const std::vector<SpoolSessionMeta>& sessions,
                                                          std::string_view done_id);

}  // namespace orvit
