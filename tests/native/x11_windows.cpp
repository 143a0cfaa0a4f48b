#include "tests/native/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <ostream>

namespace orvit::native_test {

std::ostream& operator<<(std::ostream& out, const WindowFrame& f) {
  return out << f.width << "x" << f.height << "+" << f.x << "+" << f.y << (f.mapped ? " mapped" : " unmapped");
}

bool Screenshot::save_png(const std::string& path) const {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = at(x, y);
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

namespace {

// Windows of other clients come and go while the test reads them; a read of one that has just gone fails
// harmlessly instead of ending the test (Xlib's default handler exits the process).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11Windows::X11Windows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  XSetErrorHandler(&ignore_x_error);
}

X11Windows::~X11Windows() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

int X11Windows::screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int X11Windows::screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

std::string X11Windows::text_property(Window window, const char* property) {
  XTextProperty text{};
  std::string out;
  if (XGetTextProperty(display_, window, &text, XInternAtom(display_, property, False)) && text.value != nullptr) {
    out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
  }
  return out;
}

namespace {

std::vector<Window> top_level_windows(Display* d) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children != nullptr) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

}  // namespace

std::optional<Window> X11Windows::find_by_title(const std::string& title) {
  for (Window w : top_level_windows(display_)) {
    std::string name = text_property(w, "_NET_WM_NAME");
    if (name.empty()) name = text_property(w, "WM_NAME");
    if (name == title) return w;
  }
  return std::nullopt;
}

std::optional<Window> X11Windows::find_by_role(const std::string& role) {
  for (Window w : top_level_windows(display_)) {
    if (text_property(w, "WM_WINDOW_ROLE") == role) return w;
  }
  return std::nullopt;
}

std::optional<Window> X11Windows::find_mapped_by_type(const std::string& type) {
  for (Window w : top_level_windows(display_)) {
    const auto types = atoms(w, "_NET_WM_WINDOW_TYPE");
    if (frame(w).mapped && !types.empty() && types.front() == type) return w;
  }
  return std::nullopt;
}

Window X11Windows::transient_for(Window window) {
  Window parent = 0;
  return XGetTransientForHint(display_, window, &parent) ? parent : 0;
}

void X11Windows::set_focus(Window window) {
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XSync(display_, False);
}

WindowFrame X11Windows::frame(Window window) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display_, window, &a)) return {};
  return WindowFrame{a.x, a.y, a.width, a.height, a.map_state == IsViewable};
}

std::vector<std::string> X11Windows::atoms(Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> out;
  if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* list = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display_, list[i]);
      out.emplace_back(name != nullptr ? name : "");
      if (name != nullptr) XFree(name);
    }
    XFree(data);
  }
  return out;
}

std::vector<long> X11Windows::cardinals(Window window, const char* property) {
  const Atom atom = XInternAtom(display_, property, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(display_, window, atom, 0, 64, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32) out.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
    XFree(data);
  }
  return out;
}

int X11Windows::depth(Window window) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display_, window, &a)) return 0;
  return a.depth;
}

void X11Windows::act_as_compositor(bool compositing) {
  const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
  if (compositing && compositor_ == 0) {
    compositor_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, selection, compositor_, CurrentTime);
  } else if (!compositing && compositor_ != 0) {
    XDestroyWindow(display_, compositor_);  // the selection goes with its owner
    compositor_ = 0;
  }
  XSync(display_, False);
}

std::optional<bool> X11Windows::input_hint(Window window) {
  XWMHints* hints = XGetWMHints(display_, window);
  if (hints == nullptr) return std::nullopt;
  std::optional<bool> out;
  if ((hints->flags & InputHint) != 0) out = hints->input != False;
  XFree(hints);
  return out;
}

std::optional<std::pair<int, int>> X11Windows::minimum_size(Window window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display_, window, &hints, &supplied) || (hints.flags & PMinSize) == 0) return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

void X11Windows::request_close(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

Window X11Windows::focus() {
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display_, &focused, &revert);
  return focused;
}

Screenshot X11Windows::grab(int x, int y, int width, int height) {
  Screenshot shot;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = width;
  shot.height = height;
  shot.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return shot;
}

}  // namespace orvit::native_test
