#include "native/linux/program_mark.hpp"

#include <glib.h>

#include <array>

namespace orvit::native_linux {

void add_rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void add_program_bars(cairo_t* cr) {
  constexpr double kSide = 18;
  struct Bar {
    double centre_x;
    double height;
  };
  constexpr std::array<Bar, 5> kBars{{{2, 6}, {5.5, 11}, {9, 15}, {12.5, 10}, {16, 6.5}}};
  for (const Bar& bar : kBars) add_rounded_rect(cr, bar.centre_x - 1, (kSide - bar.height) / 2, 2, bar.height, 1);
}

}  // namespace orvit::native_linux
