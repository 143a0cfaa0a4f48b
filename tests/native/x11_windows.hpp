#pragma once
// Reading the windows of other clients on a private X server, as a window manager would: there is none under
// Xvfb, so the top-level windows are the root's children and their properties are read directly.

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvit::native_test {

struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool mapped = false;
  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

std::ostream& operator<<(std::ostream& out, const WindowFrame& f);

// A screenshot: 0xRRGGBB pixels, row by row.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // Writes it as a PNG (to look at it); false on failure.
  bool save_png(const std::string& path) const;
};

// One connection to the server. Not thread-safe.
class X11Windows {
 public:
  explicit X11Windows(const std::string& display);
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool connected() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  int screen_width() const;
  int screen_height() const;

  // The first top-level window whose title (_NET_WM_NAME, else WM_NAME) or WM_WINDOW_ROLE is exactly `text`.
  std::optional<Window> find_by_title(const std::string& title);
  std::optional<Window> find_by_role(const std::string& role);
  // The first mapped top-level window of this _NET_WM_WINDOW_TYPE (e.g. "_NET_WM_WINDOW_TYPE_DIALOG").
  std::optional<Window> find_mapped_by_type(const std::string& type);
  // WM_TRANSIENT_FOR, 0 when unset.
  Window transient_for(Window window);
  // Gives the window the keyboard focus, as a window manager does for a new dialog.
  void set_focus(Window window);

  WindowFrame frame(Window window);
  // The window's colour depth in bits (24 for the screen's own visual, 32 for an RGBA one); 0 when it is gone.
  int depth(Window window);
  // Makes this connection the screen's compositing manager, as far as clients can tell (it owns _NET_WM_CM_S0), or
  // gives that up again.
  void act_as_compositor(bool compositing);
  // The names of the atoms in an ATOM list property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE).
  std::vector<std::string> atoms(Window window, const char* property);
  // A 32-bit property's values (_MOTIF_WM_HINTS); empty when unset.
  std::vector<long> cardinals(Window window, const char* property);
  // WM_HINTS' input field, when the hint is set.
  std::optional<bool> input_hint(Window window);
  // WM_NORMAL_HINTS' minimum size, when set.
  std::optional<std::pair<int, int>> minimum_size(Window window);

  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  void request_close(Window window);
  Window focus();
  Screenshot grab(int x, int y, int width, int height);

 private:
  std::string text_property(Window window, const char* property);

  Display* display_ = nullptr;
  Window compositor_ = 0;  // the window that owns _NET_WM_CM_S0 while acting as compositor
};

}  // namespace orvit::native_test
