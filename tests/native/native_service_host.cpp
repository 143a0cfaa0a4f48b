// Drives the Linux native layer from a process of its own, the way orvit-desktop does, for tests that need their
// own environment or signals:
//   native_service_host shell MAIN BANNER PILL   register the core's callbacks, run the shell, then print
//                                                "ended terminating=<0|1>"
//   native_service_host open-url URL...          open each URL in turn
//   native_service_host clipboard TEXT           run the shell; once it runs, write TEXT to the clipboard and
//                                                print "written=<0|1>"; the shell then keeps the text until a
//                                                signal, or quits at once when there was no clipboard

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "native/core/native_callbacks.hpp"
#include "native/linux/shell_state.hpp"
#include "orvit_native.h"

namespace launcher = orvit::ui::macos_launcher;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "shell" && argc == 5) {
    orvit_macos_register_callbacks(launcher::on_native_input, launcher::on_native_menu, launcher::on_native_url);
    orvit_macos_run_app_shell(argv[2], argv[3], argv[4], true);
    std::printf("ended terminating=%d\n", orvit::native_linux::shell_state().terminating ? 1 : 0);
    return 0;
  }
  if (mode == "clipboard" && argc == 3) {
    std::thread writer([text = argv[2]] {
      while (!orvit::native_linux::shell_state().running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const bool written = orvit_macos_write_clipboard_text(text);
      std::printf("written=%d\n", written ? 1 : 0);
      std::fflush(stdout);
      if (!written) orvit_macos_quit_app();
    });
    orvit_macos_run_app_shell(nullptr, nullptr, nullptr, true);
    writer.join();
    return 0;
  }
  if (mode == "open-url") {
    for (int i = 2; i < argc; ++i) orvit_macos_open_url(argv[i]);
    return 0;
  }
  return 2;
}
