#include "meetings/upload_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.hpp"

namespace orvit {

namespace {

bool names_sign_in_or_quota(std::string_view lowered) {
  for (std::string_view needle : {"sign in", "authentication required", "quota", "upgrade"}) {
    if (text::contains(lowered, needle)) return true;
  }
  return false;
}

bool is_retry_candidate(const SpoolSessionMeta& session) {
  return session.retry_count < kMaxUploadRetries && !is_auth_or_quota_error(session.last_error);
}

}  // namespace

bool is_auth_or_quota_error(const std::optional<std::string>& text) {
  if (!text) return false;
  const std::string lowered = text::ascii_lower(*text);
  return text::contains(lowered, "401") || text::contains(lowered, "402") || names_sign_in_or_quota(lowered);
}

bool is_auth_or_quota_failure(const Error& error) {
  if (error.kind() == ErrorKind::kHttpStatus && (error.http_status() == 401 || error.http_status() == 402)) {
    return true;
  }
  return names_sign_in_or_quota(text::ascii_lower(error.message()));
}

bool live_meeting_is_gone(const Error& error) {
  if (error.kind() == ErrorKind::kHttpStatus && error.http_status() == 404) return true;
  return text::contains(text::ascii_lower(error.message()), "not found");
}

bool is_rate_limited(std::string_view text) { return text::contains(text::ascii_lower(text), "rate limit"); }

std::uint32_t retry_count_after_failure(std::uint32_t retry_count, bool rate_limited) {
  if (rate_limited) return std::min<std::uint32_t>(retry_count, 2);
  return retry_count == std::numeric_limits<std::uint32_t>::max() ? retry_count : retry_count + 1;
}

std::chrono::seconds upload_retry_delay(std::uint32_t retry_count, bool rate_limited) {
  if (rate_limited) return std::chrono::seconds{65};
  const std::uint32_t exponent = std::min<std::uint32_t>(retry_count, 5);
  return std::chrono::seconds{std::min<std::uint64_t>(5ull << exponent, 120)};
}

std::uint8_t upload_progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 50;
  if (done >= total) return 96;
  const double scaled = std::round(static_cast<double>(done) / static_cast<double>(total) * 92.0);
  return static_cast<std::uint8_t>(std::clamp(scaled, 5.0, 96.0));
}

std::optional<SpoolSessionMeta> find_retryable_spool_session(const std::vector<SpoolSessionMeta>& sessions) {
  const auto it = std::find_if(sessions.begin(), sessions.end(), is_retry_candidate);
  if (it == sessions.end()) return std::nullopt;
  return *it;
}

std::optional<SpoolSessionMeta> next_session_after_upload(const std::vector<SpoolSessionMeta>& sessions,
                                                          std::string_view done_id) {
  const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const SpoolSessionMeta& s) {
    return s.session_id != done_id && is_retry_candidate(s);
  });
  if (it == sessions.end()) return std::nullopt;
  return *it;
}

}  // namespace orvit
