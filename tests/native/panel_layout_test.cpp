// Where shown panels go inside the primary monitor's work area.

#include "native/linux/panel_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace orvit::native_linux {

void PrintTo(const PanelRect& r, std::ostream* out) { *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y; }

namespace {

TEST(PanelLayout, BannerTopRightAndPillCentredAboveTheBottomOfTheWorkArea) {
  struct Case {
    const char* name;
    PanelRect area;
    PanelState panel;
    PanelRect banner, pill;
  };
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const Case cases[] = {
      {"full screen", {0, 0, 1600, 1000}, {true, 356, 60}, {1228, 12, 356, 60}, {622, 918, 356, 60}},
      // A top bar of 32 and a dock of 48 on the left leave this work area.
      {"work area", {48, 32, 1552, 968}, {true, 384, 138}, {1200, 44, 384, 138}, {632, 840, 384, 138}},
      {"no monitor", kNoMonitorWorkArea, {true, 360, 68}, {1064, 12, 360, 68}, {540, 810, 360, 68}},
      {"fractions round", {0, 0, 1600, 1000}, {true, 355.5, 60.4}, {1228, 12, 356, 60}, {622, 918, 356, 60}},
      // Larger than the area: its left and top edges stay inside.
      {"too large", {10, 20, 300, 100}, {true, 400, 200}, {10, 32, 400, 200}, {10, 20, 400, 200}},
      {"not a size", {0, 0, 1600, 1000}, {true, nan, -3}, {1583, 12, 1, 1}, {799, 977, 1, 1}},
      {"huge", {0, 0, 1600, 1000}, {true, inf, 1e12}, {0, 12, 16384, 16384}, {0, 0, 16384, 16384}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(banner_rect(c.panel, c.area), c.banner) << c.name;
    EXPECT_EQ(pill_rect(c.panel, c.area), c.pill) << c.name;
  }
}

}  // namespace
}  // namespace orvit::native_linux
