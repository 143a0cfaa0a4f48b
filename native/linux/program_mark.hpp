#pragma once

#include <cairo.h>

namespace orvit::native_linux {

// Adds a rectangle with round corners to the current path of `cr`.
void add_rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius);

// Adds the program's mark to the current path of `cr`: five bars, each 2 units wide with round ends, vertically
// centred in an 18 x 18 unit square at the origin (the installed orvit-desktop.svg draws it at 3,3 on its 24-unit
// square). The caller sets the source and fills.
void add_program_bars(cairo_t* cr);

}  // namespace orvit::native_linux
