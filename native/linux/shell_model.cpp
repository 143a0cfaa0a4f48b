#include "native/linux/shell_state.hpp"

namespace orvit::native_linux {
namespace {

// `!(value > limit)` so that NaN takes the replacement too.
double at_least(double value, double limit, double replacement) noexcept {
  return !(value > limit) ? replacement : value;
}

}  // namespace

PanelState shown_banner(double width, double height) noexcept {
  return PanelState{true, at_least(width, 80, 384), at_least(height, 30, 138)};
}

PanelState shown_pill(double width, double height) noexcept {
  return PanelState{true, at_least(width, 120, 360), at_least(height, 36, 68)};
}

}  // namespace orvit::native_linux
