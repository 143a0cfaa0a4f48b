#pragma once
// The banner and pill panels: undecorated windows that float above the others on every workspace, stay out of
// the taskbar and pager, and never take the keyboard focus (the user keeps typing in their own application, so a
// dictation paste lands there). Their page draws on a transparent background. Shell loop only.

#include <webkit2/webkit2.h>

#include "native/linux/shell_state.hpp"

namespace orvit::native_linux {

enum class PanelKind { kBanner, kPill };

class OverlayPanel {
 public:
  // Builds the hidden panel around `view` (which it takes): 296 x 54 for the banner, 360 x 68 for the pill.
  OverlayPanel(PanelKind kind, WebKitWebView* view);
  ~OverlayPanel();
  OverlayPanel(const OverlayPanel&) = delete;
  OverlayPanel& operator=(const OverlayPanel&) = delete;

  // Shown: sized and placed in the primary monitor's work area (panel_layout.hpp) and raised without focus.
  // Hidden: unmapped.
  void apply(const PanelState& state);

 private:
  PanelKind kind_;
  GtkWindow* window_ = nullptr;
};

}  // namespace orvit::native_linux
