// The window-list probe against a private Xvfb whose EWMH lists the test writes itself, as a window manager would.

// clang-format off
// GoogleTest and our headers first: Xlib defines macros (None, Bool, Status) that clash with their declarations.
#include <gtest/gtest.h>
#include "common/json.hpp"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/linux/linux_probes.hpp"
#include "orvit_native.h"
#include "tests/native/test_process.hpp"

namespace {

using orvit::json;
using orvit::native_test::ChildProcess;
using orvit::native_test::environment_with;
using orvit::native_test::TempDir;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A window as the test describes it; every property is optional.
struct WindowSpec {
  std::optional<std::string> net_name = std::nullopt;  // _NET_WM_NAME (UTF-8)
  std::optional<std::string> wm_name = std::nullopt;   // WM_NAME (Latin-1)
  std::optional<std::pair<std::string, std::string>> wm_class = std::nullopt;
  std::optional<long> pid = std::nullopt;
  std::optional<std::string> type = std::nullopt;   // "_NET_WM_WINDOW_TYPE_..."
  std::optional<std::string> state = std::nullopt;  // "_NET_WM_STATE_..."
  std::optional<long> desktop = std::nullopt;
  bool mapped = true;
};

class WindowProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    display_.reset(XOpenDisplay(xvfb_.display().c_str()));
    ASSERT_NE(display_, nullptr);
  }

  Atom atom(const char* name) { return XInternAtom(display_.get(), name, False); }

  Window create(const WindowSpec& spec) {
    Display* d = display_.get();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    if (spec.net_name) {
      XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(spec.net_name->data()),
                      static_cast<int>(spec.net_name->size()));
    }
    if (spec.wm_name) {
      XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(spec.wm_name->data()),
                      static_cast<int>(spec.wm_name->size()));
    }
    if (spec.wm_class) {
      std::string instance = spec.wm_class->first;
      std::string klass = spec.wm_class->second;
      XClassHint hint{instance.data(), klass.data()};
      XSetClassHint(d, w, &hint);
    }
    if (spec.pid) set_cardinals(w, "_NET_WM_PID", {*spec.pid});
    if (spec.desktop) set_cardinals(w, "_NET_WM_DESKTOP", {*spec.desktop});
    if (spec.type) set_atoms(w, "_NET_WM_WINDOW_TYPE", {atom(spec.type->c_str())});
    if (spec.state) set_atoms(w, "_NET_WM_STATE", {atom("_NET_WM_STATE_ABOVE"), atom(spec.state->c_str())});
    if (spec.mapped) XMapWindow(d, w);
    XSync(d, False);
    return w;
  }

  void set_cardinals(Window w, const char* name, std::vector<long> values) {
    XChangeProperty(display_.get(), w, atom(name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
  }
  void set_atoms(Window w, const char* name, std::vector<Atom> values) {
    XChangeProperty(display_.get(), w, atom(name), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
  }
  // Publishes the window manager's lists: `bottom_to_top` as the stacking order, `active` as the active window.
  void publish(const std::vector<Window>& bottom_to_top, Window active, long current_desktop = 0) {
    Display* d = display_.get();
    const Window root = DefaultRootWindow(d);
    std::vector<long> ids(bottom_to_top.begin(), bottom_to_top.end());
    XChangeProperty(d, root, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(ids.data()), static_cast<int>(ids.size()));
    XChangeProperty(d, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(ids.data()), static_cast<int>(ids.size()));
    long active_id = static_cast<long>(active);
    XChangeProperty(d, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&active_id), 1);
    set_cardinals(root, "_NET_CURRENT_DESKTOP", {current_desktop});
    XSync(d, False);
  }

  static json windows() {
    char* text = orvit_macos_query_window_list_json();
    const std::string copy = text != nullptr ? text : "";
    orvit_macos_free_cstring(text);
    auto parsed = orvit::parse_json_strict(copy);
    return parsed ? *parsed : json("unparsable: " + copy);
  }

  orvit::native_test::Xvfb xvfb_;
  std::unique_ptr<Display, DisplayCloser> display_;
};

json entry(const std::string& owner, const json& title, long pid = 0) {
  return {{"owner", owner}, {"pid", pid}, {"title", title}};
}

TEST_F(WindowProbe, ListsVisibleWindowsFrontToBackWithTheActiveOneFirst) {
  EXPECT_EQ(windows(), json::array()) << "no window manager lists yet";

  TempDir dir;
  const std::string zoom_binary = dir.path() + "/zoom";
  std::filesystem::copy_file("/bin/sleep", zoom_binary);
  ChildProcess zoom({zoom_binary, "30"}, environment_with({}));
  ASSERT_TRUE(zoom.started());
  const long zoom_pid = zoom.pid();

  const Window editor = create({.net_name = "notes.txt - Code", .wm_class = {{"code", "Code"}}});
  const Window meeting = create({.net_name = "Meet - Weekly sync", .wm_class = {{"other", "Other"}}, .pid = zoom_pid});
  const Window hidden = create({.net_name = "Hidden", .wm_class = {{"a", "A"}}, .state = "_NET_WM_STATE_HIDDEN"});
  const Window unmapped = create({.net_name = "Unmapped", .wm_class = {{"a", "A"}}, .mapped = false});
  const Window elsewhere = create({.net_name = "Elsewhere", .wm_class = {{"a", "A"}}, .desktop = 1});
  const Window sticky = create({.net_name = "Sticky", .wm_class = {{"a", "Sticky"}}, .desktop = 0xFFFFFFFF});
  const Window dock = create({.net_name = "Panel", .wm_class = {{"a", "A"}}, .type = "_NET_WM_WINDOW_TYPE_DOCK"});
  const Window dialog =
      create({.net_name = "Save as", .wm_class = {{"a", "Dialog"}}, .type = "_NET_WM_WINDOW_TYPE_DIALOG"});
  const Window ours = create({.net_name = "Ours", .wm_class = {{"a", "A"}}, .pid = static_cast<long>(::getpid())});
  const Window latin1 = create({.wm_name = "Caf\xe9", .wm_class = {{"b", "Latin"}}});
  const Window untitled = create({.wm_class = {{"slack", "Slack"}}});
  const Window gone = create({.net_name = "Gone", .wm_class = {{"a", "A"}}});
  XDestroyWindow(display_.get(), gone);
  publish({editor, meeting, hidden, unmapped, elsewhere, sticky, dock, dialog, ours, latin1, untitled, gone}, editor);

  const json expected = {
      entry("Code", "notes.txt - Code"), entry("Slack", nullptr),   entry("Latin", "Caf\xc3\xa9"),
      entry("Dialog", "Save as"),        entry("Sticky", "Sticky"), entry("zoom.us", "Meet - Weekly sync", zoom_pid),
  };
  EXPECT_EQ(windows(), expected);
}

TEST_F(WindowProbe, NoDisplayOrWaylandAnswersAnEmptyList) {
  const Window w = create({.net_name = "Meet - Weekly sync", .wm_class = {{"a", "A"}}});
  publish({w}, w);
  ASSERT_EQ(windows().size(), 1u);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(windows(), json::array());
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_EQ(windows(), json::array());
}

// Xlib's default error handler ends the process; a window query must never reach one.
int fail_on_x_error(Display*, XErrorEvent*) { std::abort(); }

TEST_F(WindowProbe, WindowsDestroyedWhilePollingNeverEndTheProcess) {
  XSetErrorHandler(fail_on_x_error);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(xvfb_.display().c_str()));
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d.get());
    const Atom stacking = XInternAtom(d.get(), "_NET_CLIENT_LIST_STACKING", False);
    const Atom name = XInternAtom(d.get(), "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d.get(), "UTF8_STRING", False);
    std::vector<long> listed;  // the last 40 windows made, the older half already destroyed
    while (!stop.load()) {
      const Window w = XCreateSimpleWindow(d.get(), root, 0, 0, 10, 10, 0, 0, 0);
      XChangeProperty(d.get(), w, name, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("churn"), 5);
      XMapWindow(d.get(), w);
      listed.push_back(static_cast<long>(w));
      if (listed.size() > 40) listed.erase(listed.begin());
      if (listed.size() > 20) XDestroyWindow(d.get(), static_cast<Window>(listed[listed.size() - 21]));
      // The list keeps windows that are already gone, as a window manager's list briefly does.
      XChangeProperty(d.get(), root, stacking, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(listed.data()), static_cast<int>(listed.size()));
      XSync(d.get(), False);
    }
  });
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(windows().is_array());
  stop = true;
  churn.join();
  XSetErrorHandler(nullptr);
}

}  // namespace
