#pragma once
// A windowed shell under test: a private Xvfb (1600 x 1000, white root, no window manager), three small pages in
// a private folder, and native_service_host running the shell on that display with its own D-Bus session bus (or
// none). The fixture reads the windows through its own X connection.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/native/fake_tray_host.hpp"
#include "tests/native/test_process.hpp"
#include "tests/native/x11_windows.hpp"

namespace orvit::native_test {

class WindowedShellTest : public testing::Test {
 protected:
  void SetUp() override;

  // Starts the host with the pages' URLs, `host_args` before them, `bus` (may be null: no session bus) and
  // `environment` ("NAME=value") added, and waits until its shell's loop runs.
  void start_host(const std::vector<std::string>& host_args = {}, const FakeTrayHost* bus = nullptr,
                  const std::vector<std::string>& environment = {});
  // The next line the host prints other than an input event (a menu or URL callback, an answer, the end of the run),
  // nullopt after `limit`. Input events met on the way are kept for next_input.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The next input event line ("input KIND CODE FLAGS"); other lines met on the way are kept for next_line.
  std::optional<std::string> next_input(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void command(const std::string& line) { ASSERT_TRUE(host_->write_line(line)); }

  // The shell's windows, found once they exist.
  Window main_window();
  Window panel(const std::string& role);
  // Types `key`, or Ctrl+`key`, through XTest into whichever window has the focus.
  void press_key(unsigned long keysym);
  void press_ctrl(unsigned long keysym);

  Xvfb xvfb_{"1600x1000x24", {"-wr"}};
  TempDir dir_;
  std::unique_ptr<X11Windows> x_;
  std::unique_ptr<ChildProcess> host_;
  std::string pill_url_;

 private:
  // The next line of the kind `inputs` asks for, from the kept ones first.
  std::optional<std::string> next_of_kind(bool inputs, std::chrono::milliseconds limit);

  std::deque<std::string> kept_inputs_;
  std::deque<std::string> kept_others_;
};

}  // namespace orvit::native_test
