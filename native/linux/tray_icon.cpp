#include "native/linux/tray_icon.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>

#include "native/linux/program_mark.hpp"

namespace orvit::native_linux {
namespace {

// The icon is an 18 x 18 square, drawn at twice that so it stays sharp on dense screens.
constexpr int kSide = 18;
constexpr int kScale = 2;

// Tray panels are dark on most Linux desktops; a light grey reads there and still shows on light ones.
constexpr double kBarGrey = 0.92;

cairo_status_t write_to_fd(void* fd, const unsigned char* data, unsigned int length) {
  while (length > 0) {
    const ssize_t n = ::write(*static_cast<int*>(fd), data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

// Draws the five bars, each 2 wide with round ends, vertically centred.
bool draw_status_icon(int fd) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide * kScale, kSide * kScale);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);
  cairo_set_source_rgba(cr, kBarGrey, kBarGrey, kBarGrey, 1.0);
  add_program_bars(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png_stream(surface, &write_to_fd, &fd) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace

std::unique_ptr<TrayIconFile> TrayIconFile::create() {
  // The user's runtime directory (XDG_RUNTIME_DIR, owner-only), else GLib's per-user fallback.
  gchar* pattern = g_build_filename(g_get_user_runtime_dir(), "orvit-desktop-XXXXXX", nullptr);
  if (g_mkdtemp_full(pattern, 0700) == nullptr) {
    g_free(pattern);
    return nullptr;
  }
  std::string folder(pattern);
  g_free(pattern);
  const std::string file = folder + "/" + kIconName + ".png";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    g_rmdir(folder.c_str());
    return nullptr;
  }
  const bool drawn = draw_status_icon(fd);
  const bool closed = ::close(fd) == 0;
  std::unique_ptr<TrayIconFile> icon(new TrayIconFile(folder, file));
  if (!drawn || !closed) return nullptr;  // the destructor removes what was made
  return icon;
}

TrayIconFile::~TrayIconFile() {
  g_unlink(file_.c_str());
  g_rmdir(folder_.c_str());
}

}  // namespace orvit::native_linux
