#include "meetings/upload_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "common/text.hpp"

namespace orvit {

namespace {

bool contains_any(std::string_view lowered, std::span<const std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text::contains(lowered, needle); });
}

constexpr std::array<std::string_view, 2> kSignInWords = {"sign in", "authentication required"};
constexpr std::array<std::string_view, 2> kQuotaWords = {"quota", "upgrade"};

bool names_sign_in_or_quota(std::string_view lowered) {
  return contains_any(lowered, kSignInWords) || contains_any(lowered, kQuotaWords);
}

bool is_retry_candidate(const SpoolSessionMeta& session) {
  return session.retry_count < kMaxUploadRetries && !awaits_new_credential(session);
}

}  // namespace

bool is_auth_or_quota_error(const std::optional<std::string>& text) {
  if (!text) return false;
  const std::string lowered = text::ascii_lower(*text);
  return text::contains(lowered, "401") || text::contains(lowered, "402") || names_sign_in_or_quota(lowered);
}

std::string_view upload_failure_class_name(UploadFailureClass failure) {
  switch (failure) {
    case UploadFailureClass::kAuth:
      return "auth";
    case UploadFailureClass::kQuota:
      return "quota";
    case UploadFailureClass::kHttp:
      return "http";
    case UploadFailureClass::kTransport:
      return "transport";
    case UploadFailureClass::kIo:
      return "io";
  }
  return "io";
}

UploadFailureClass classify_upload_failure(const Error& error) {
  const bool refused = error.kind() == ErrorKind::kHttpStatus;
  if (refused && error.http_status() == 401) return UploadFailureClass::kAuth;
  if (refused && error.http_status() == 402) return UploadFailureClass::kQuota;
  const std::string lowered = text::ascii_lower(error.message());
  if (contains_any(lowered, kSignInWords)) return UploadFailureClass::kAuth;
  if (contains_any(lowered, kQuotaWords)) return UploadFailureClass::kQuota;
  switch (error.kind()) {
    case ErrorKind::kHttpStatus:
    case ErrorKind::kParse:
      return UploadFailureClass::kHttp;
    case ErrorKind::kTransport:
    case ErrorKind::kCancelled:
      return UploadFailureClass::kTransport;
    default:
      return UploadFailureClass::kIo;
  }
}

bool awaits_new_credential(const SpoolSessionMeta& session) {
  if (session.last_failure_class) {
    return *session.last_failure_class == upload_failure_class_name(UploadFailureClass::kAuth) ||
           *session.last_failure_class == upload_failure_class_name(UploadFailureClass::kQuota);
  }
  return is_auth_or_quota_error(session.last_error);
}

bool clear_credential_refusal(SpoolSessionMeta& session) {
  if (!awaits_new_credential(session)) return false;
  session.retry_count = 0;
  session.last_error.reset();
  session.last_failure_class.reset();
  return true;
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
