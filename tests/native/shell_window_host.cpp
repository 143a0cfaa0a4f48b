// Runs the Linux shell the way orvit-desktop does, for the windowed shell's tests:
//   shell_window_host [--watchdog-ms N] [--no-menu-callback] MAIN BANNER PILL
// prints each callback as "input KIND CODE FLAGS", "menu ACTION" or "url TEXT", carries out the window commands
// read from standard input, one per line ("show", "banner V W H", "pill V W H", "badge TEXT", "quit"; "locale"
// prints "locale " and the process's LC_ALL locale), and prints "ended terminating=<0|1>" when the run call has
// returned.

#include <sys/prctl.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "native/linux/shell_state.hpp"
#include "native/linux/shell_windows.hpp"
#include "orvit_native.h"

namespace {

std::mutex g_output;

void print_line(const std::string& line) {
  std::lock_guard lock(g_output);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void print_input(int32_t kind, uint16_t code, uint64_t flags) {
  print_line("input " + std::to_string(kind) + " " + std::to_string(code) + " " + std::to_string(flags));
}

void print_menu(int32_t action) { print_line("menu " + std::to_string(action)); }

void print_url(const char* url) { print_line(std::string("url ") + url); }

void run_command(const std::string& line) {
  std::istringstream in(line);
  std::string name;
  in >> name;
  if (name == "show") {
    orvit_macos_show_main_window();
  } else if (name == "banner" || name == "pill") {
    int visible = 0;
    double width = 0;
    double height = 0;
    in >> visible >> width >> height;
    (name == "banner" ? orvit_macos_set_banner_visible : orvit_macos_set_pill_visible)(visible != 0, width, height);
  } else if (name == "badge") {
    orvit_macos_set_menubar_badge(line.size() > 6 ? line.c_str() + 6 : "");
  } else if (name == "quit") {
    orvit_macos_quit_app();
  } else if (name == "locale") {
    const char* locale = std::setlocale(LC_ALL, nullptr);
    print_line(std::string("locale ") + (locale != nullptr ? locale : "?"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the test that started it, however the test ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::vector<std::string_view> urls;
  bool menu_callback = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--watchdog-ms" && i + 1 < argc) {
      orvit::native_linux::set_quit_watchdog_delay(std::chrono::milliseconds(std::atoll(argv[++i])));
    } else if (arg == "--no-menu-callback") {
      menu_callback = false;
    } else {
      urls.push_back(arg);
    }
  }
  if (urls.size() != 3) return 2;
  orvit_macos_register_callbacks(print_input, menu_callback ? print_menu : nullptr, print_url);
  // Commands come on a thread of their own, as the core's do; it ends with the process.
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) run_command(line);
  }).detach();
  orvit_macos_run_app_shell(urls[0].data(), urls[1].data(), urls[2].data(), false);
  print_line(std::string("ended terminating=") + (orvit::native_linux::shell_state().terminating ? "1" : "0"));
  return 0;
}
