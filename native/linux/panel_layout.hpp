#pragma once
// Where a shown panel goes: its size after the size rules (shell_state.hpp), in whole pixels, placed in the work
// area of the primary monitor. Pure, so the rules are testable without a display.

#include "native/linux/shell_state.hpp"

namespace orvit::native_linux {

struct PanelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

// The area that counts when the display reports no monitor.
inline constexpr PanelRect kNoMonitorWorkArea{0, 0, 1440, 900};

// The banner: 16 from the right edge of the work area and 12 from its top. The pill: centred across the work area,
// 22 above its bottom. Sizes are rounded to whole pixels and kept between 1 and 16384; a panel larger than the
// work area keeps its left and top edges inside it.
PanelRect banner_rect(const PanelState& banner, const PanelRect& work_area) noexcept;
PanelRect pill_rect(const PanelState& pill, const PanelRect& work_area) noexcept;

}  // namespace orvit::native_linux
