#include "native/linux/panel_layout.hpp"

#include <algorithm>
#include <cmath>

namespace orvit::native_linux {
namespace {

constexpr double kMaxSide = 16384;

int whole_pixels(double points) noexcept {
  if (std::isnan(points)) return 1;
  return static_cast<int>(std::lround(std::clamp(points, 1.0, kMaxSide)));
}

}  // namespace

PanelRect banner_rect(const PanelState& banner, const PanelRect& area) noexcept {
  const int width = whole_pixels(banner.width);
  const int height = whole_pixels(banner.height);
  const int x = std::max(area.x, area.x + area.width - 16 - width);
  return PanelRect{x, area.y + 12, width, height};
}

PanelRect pill_rect(const PanelState& pill, const PanelRect& area) noexcept {
  const int width = whole_pixels(pill.width);
  const int height = whole_pixels(pill.height);
  const int x = std::max(area.x, area.x + (area.width - width) / 2);
  const int y = std::max(area.y, area.y + area.height - 22 - height);
  return PanelRect{x, y, width, height};
}

}  // namespace orvit::native_linux
