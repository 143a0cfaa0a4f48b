#pragma once
// Text tests shared by the call-detection files (internal to src/detect).

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "common/text.hpp"

namespace orvit::call_detector::detail {

// Whether `haystack` contains one of `needles` (byte-exact).
inline bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text::contains(haystack, needle); });
}

// A Google Meet title, on an already lowered title.
inline bool is_google_meet_title(std::string_view title) {
  return text::contains(title, "meet.google.com") || title.starts_with("meet - ") ||
         text::contains(title, "google meet");
}

}  // namespace orvit::call_detector::detail
