#pragma once
// CallDetector: turns the instantaneous answers of the detection cascade into a stable decision. A call is
// reported once the same kind of call has been seen without a gap for the confirmation time; a snoozed call is not
// reported for 45 minutes; a confirmed call is forgotten (and its snoozes lifted) only once it is really over.
//
// A snooze covers its signature's call class: a snoozed browser call stays quiet when its tab title changes the
// browser signature (say "google_meet" to "browser_meeting"), and the end of the confirmed call lifts the snoozes
// of its class. For other signatures the class is the signature itself.
//
// Threads: no lock of its own. The runtime keeps one behind its call-detector mutex (taken after the state mutex
// when both are held); callers gather the snapshot before taking it. Times are wall-clock milliseconds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/call_detector.hpp"
#include "detect/environment_snapshot.hpp"

namespace orvit {

inline constexpr std::uint64_t kCallSnoozeMs = 2'700'000;  // 45 minutes

class CallDetector {
 public:
  CallDetector() = default;

  // One tick: drops expired snoozes, runs the cascade with `excluded_apps`, times the candidate and returns the
  // call once it has been seen for `confirm_ms` (none while it is snoozed). A tick without a call forgets the
  // confirmed call unless it is still alive.
  std::optional<DetectedCall> evaluate_with_confirmation(const EnvironmentSnapshot& snapshot,
                                                         const std::vector<std::string>& excluded_apps,
                                                         std::uint64_t confirm_ms, std::uint64_t now_ms);
  // The same with no exclusions and no confirmation time.
  std::optional<DetectedCall> evaluate_with_snooze(const EnvironmentSnapshot& snapshot, std::uint64_t now_ms);

  // Snoozes `signature_key` (and so its call class) until now + 45 minutes, replacing an earlier snooze of it.
  void snooze_signature(std::string_view signature_key, std::uint64_t now_ms);

  const std::optional<std::string>& confirmed_signature() const { return confirmed_; }
  const std::optional<std::string>& candidate_signature() const { return candidate_; }
  // Whether an unexpired snooze at `now_ms` covers `signature_key`.
  bool is_snoozed(std::string_view signature_key, std::uint64_t now_ms) const;

 private:
  void lift_snoozes_of_class(std::string_view signature_key);

  std::optional<std::string> confirmed_;
  std::optional<std::string> candidate_;
  std::uint64_t candidate_since_ms_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> snoozed_;  // signature key -> expiry
};

}  // namespace orvit
