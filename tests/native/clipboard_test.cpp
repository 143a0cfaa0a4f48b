// The clipboard write of the Linux shell: another X client on a private Xvfb reads what it put there; without a
// display there is no clipboard.

// clang-format off
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with its declarations.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <poll.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "tests/native/test_process.hpp"

using namespace std::chrono_literals;

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The CLIPBOARD selection as UTF-8 text, as any other program would ask for it.
std::optional<std::string> read_clipboard(const std::string& display_name) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(display_name.c_str()));
  if (!display) return std::nullopt;
  Display* d = display.get();
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "ORVIT_TEST_CLIP", False);
  XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (XPending(d) == 0) {
      pollfd pfd{ConnectionNumber(d), POLLIN, 0};
      poll(&pfd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != SelectionNotify) continue;
    if (event.xselection.property == 0) return std::nullopt;
    Atom type;
    int format;
    unsigned long items, rest;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &items, &rest, &data);
    std::string text(reinterpret_cast<char*>(data), items);
    XFree(data);
    return text;
  }
  return std::nullopt;
}

orvit::native_test::ChildProcess start_writer(const std::string& text, const std::vector<std::string>& env) {
  return orvit::native_test::ChildProcess({NATIVE_SERVICE_HOST, "clipboard", text}, env);
}

}  // namespace

TEST(Clipboard, AnotherProgramReadsTheWrittenTextOnX11) {
  orvit::native_test::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  const std::string text = "https://share.orvit.example/t/caf\xC3\xA9";
  auto host = start_writer(text, orvit::native_test::environment_with({"DISPLAY=" + xvfb.display()},
                                                                      {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}));
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.read_line(30s), "written=1");
  EXPECT_EQ(read_clipboard(xvfb.display()), text);
  host.send_signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

TEST(Clipboard, NoDisplayMeansNoClipboard) {
  auto host = start_writer("text", orvit::native_test::environment_with({}, {"DISPLAY", "WAYLAND_DISPLAY"}));
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.read_line(30s), "written=0");
  EXPECT_EQ(host.wait(), 0);
}
