#pragma once
// Small view records that the mutable state holds and the state snapshot shows. Their JSON forms are generic
// values, so keys come out in sorted order.

#include <cstdint>
#include <string>

#include "common/json.hpp"

namespace orvit {

// What the pill panel shows. Kinds and labels are written by dictation.
struct PillViewState {
  bool visible = false;
  bool capturing = false;
  bool latched = false;
  std::string kind = "listening";
  std::string label;
  bool show_enable_paste = false;  // "showEnablePaste"

  bool operator==(const PillViewState&) const = default;
};

// The running upload or import.
struct UploadProgressView {
  bool active = false;
  std::string label;
  std::uint8_t percent = 0;  // 0..100

  bool operator==(const UploadProgressView&) const = default;
};

// The status line with its error flag.
struct StatusBannerMsg {
  std::string message;
  bool is_error = false;  // "isError"

  bool operator==(const StatusBannerMsg&) const = default;
};

json to_json(const PillViewState& pill);
json to_json(const UploadProgressView& progress);
json to_json(const StatusBannerMsg& status);

}  // namespace orvit
