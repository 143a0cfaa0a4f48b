#pragma once
// The banner and pill panels: undecorated windows that float above the others on every workspace, stay out of
// the taskbar and pager, and never take the keyboard focus (the user keeps typing in their own application, so a
// dictation paste lands there). While the screen is composited a panel has an RGBA visual and its page draws on a
// transparent background, so the page's rounded corners show what lies below; without a compositor the alpha would
// be ignored and a transparent repaint would leave the earlier content showing through, so the panel takes the
// screen's own visual and its page draws on the opaque window colour. A change of the compositing state rebuilds
// the panel's X window with the other visual. Shell loop only.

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
  // Whether the panel is shown (apply was last given a visible state).
  bool shown() const { return window_ != nullptr && last_.visible; }
  // Puts `view` (which it takes) in place of the panel's view, which goes; the panel stays shown or hidden.
  void replace_view(WebKitWebView* view);

 private:
  // Gives the window the visual that fits the compositing state (re-creating its X window when it changes) and
  // the page the matching background; a shown panel is shown again.
  void fit_visual();
  static void on_composited_changed(GdkScreen* screen, gpointer self);

  PanelKind kind_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by the window
  PanelState last_;                // what apply was last given
};

}  // namespace orvit::native_linux
