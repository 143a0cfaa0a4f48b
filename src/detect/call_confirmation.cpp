#include "detect/call_confirmation.hpp"

#include <algorithm>
#include <limits>

namespace orvit {

std::optional<DetectedCall> CallDetector::evaluate_with_confirmation(const EnvironmentSnapshot& snapshot,
                                                                     const std::vector<std::string>& excluded_apps,
                                                                     std::uint64_t confirm_ms, std::uint64_t now_ms) {
  std::erase_if(snoozed_, [&](const auto& entry) { return entry.second <= now_ms; });

  std::optional<DetectedCall> call = call_detector::evaluate_call_signals_with_exclusions(snapshot, excluded_apps);
  if (!call) {
    if (!confirmed_ || !call_detector::is_detected_session_still_alive(snapshot, *confirmed_)) {
      candidate_.reset();
      if (confirmed_) lift_snoozes_of_class(*confirmed_);
      confirmed_.reset();
    }
    return std::nullopt;
  }

  std::uint64_t elapsed_ms = 0;
  if (candidate_ && call_detector::signatures_in_same_call_class(*candidate_, call->signature_key)) {
    elapsed_ms = now_ms > candidate_since_ms_ ? now_ms - candidate_since_ms_ : 0;
  } else {
    candidate_ = call->signature_key;
    candidate_since_ms_ = now_ms;
  }
  if (elapsed_ms < confirm_ms) return std::nullopt;
  confirmed_ = call->signature_key;
  if (is_snoozed(call->signature_key, now_ms)) return std::nullopt;
  return call;
}

std::optional<DetectedCall> CallDetector::evaluate_with_snooze(const EnvironmentSnapshot& snapshot,
                                                               std::uint64_t now_ms) {
  return evaluate_with_confirmation(snapshot, {}, 0, now_ms);
}

void CallDetector::snooze_signature(std::string_view signature_key, std::uint64_t now_ms) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t expiry = now_ms > max - kCallSnoozeMs ? max : now_ms + kCallSnoozeMs;
  snoozed_.insert_or_assign(std::string(signature_key), expiry);
}

bool CallDetector::is_snoozed(std::string_view signature_key, std::uint64_t now_ms) const {
  return std::any_of(snoozed_.begin(), snoozed_.end(), [&](const auto& entry) {
    return entry.second > now_ms && call_detector::signatures_in_same_call_class(entry.first, signature_key);
  });
}

void CallDetector::lift_snoozes_of_class(std::string_view signature_key) {
  std::erase_if(snoozed_, [&](const auto& entry) {
    return call_detector::signatures_in_same_call_class(entry.first, signature_key);
  });
}

}  // namespace orvit
