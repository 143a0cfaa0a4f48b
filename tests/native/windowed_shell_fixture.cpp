#include "tests/native/windowed_shell_fixture.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvit::native_test {
namespace {

constexpr const char* kMainPage =
    "<!doctype html><html><body style='margin:0;background:#f9fafb'><h1>Main</h1></body></html>";
// The overlay pages' look: a dark card on a transparent page.
constexpr const char* kOverlayPage =
    "<!doctype html><html><body style='margin:0;background:transparent'>"
    "<div style='margin:4px;height:calc(100vh - 8px);border-radius:23px;background:rgb(17,17,22)'></div>"
    "</body></html>";

}  // namespace

void WindowedShellTest::SetUp() {
  ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
  x_ = std::make_unique<X11Windows>(xvfb_.display());
  ASSERT_TRUE(x_->connected());
  dir_.write("main.html", kMainPage);
  dir_.write("banner.html", kOverlayPage);
  dir_.write("pill.html", kOverlayPage);
  pill_url_ = "file://" + dir_.path() + "/pill.html";
}

void WindowedShellTest::start_host(const std::vector<std::string>& host_args, const FakeTrayHost* bus,
                                   const std::vector<std::string>& environment) {
  std::vector<std::string> argv{NATIVE_SERVICE_HOST, "shell"};
  argv.insert(argv.end(), host_args.begin(), host_args.end());
  argv.push_back("file://" + dir_.path() + "/main.html");
  argv.push_back("file://" + dir_.path() + "/banner.html");
  argv.push_back(pill_url_);
  const std::string bus_address = bus != nullptr ? bus->address() : "unix:path=" + dir_.path() + "/no-bus";
  std::vector<std::string> set{"DISPLAY=" + xvfb_.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
                               "XDG_RUNTIME_DIR=" + dir_.path(), "NO_AT_BRIDGE=1"};
  set.insert(set.end(), environment.begin(), environment.end());
  kept_inputs_.clear();
  kept_others_.clear();
  host_ = std::make_unique<ChildProcess>(argv,
                                         environment_with(set, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "GDK_BACKEND"}));
  ASSERT_TRUE(host_->started());
  ASSERT_EQ(next_line(std::chrono::seconds(30)), "ready");
}

std::optional<std::string> WindowedShellTest::next_line(std::chrono::milliseconds limit) {
  return next_of_kind(false, limit);
}

std::optional<std::string> WindowedShellTest::next_input(std::chrono::milliseconds limit) {
  return next_of_kind(true, limit);
}

std::optional<std::string> WindowedShellTest::next_of_kind(bool inputs, std::chrono::milliseconds limit) {
  auto& wanted = inputs ? kept_inputs_ : kept_others_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (wanted.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = host_->read_line(left);
    if (!line) return std::nullopt;
    (line->starts_with("input ") ? kept_inputs_ : kept_others_).push_back(std::move(*line));
  }
  std::string line = std::move(wanted.front());
  wanted.pop_front();
  return line;
}

Window WindowedShellTest::main_window() {
  std::optional<Window> found;
  eventually([&] { return (found = x_->find_by_title("Orvit Desktop")).has_value(); });
  return found.value_or(0);
}

Window WindowedShellTest::panel(const std::string& role) {
  std::optional<Window> found;
  eventually([&] { return (found = x_->find_by_role(role)).has_value(); });
  return found.value_or(0);
}

void WindowedShellTest::press_key(unsigned long keysym) {
  Display* d = x_->display();
  const KeyCode key = XKeysymToKeycode(d, keysym);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  XSync(d, False);
}

void WindowedShellTest::press_ctrl(unsigned long keysym) {
  Display* d = x_->display();
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  const KeyCode key = XKeysymToKeycode(d, keysym);
  XTestFakeKeyEvent(d, control, True, CurrentTime);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  XTestFakeKeyEvent(d, control, False, CurrentTime);
  XSync(d, False);
}

}  // namespace orvit::native_test
