// Drives the Linux native layer from a process of its own, the way orvit-desktop does, for tests that need their
// own environment or signals:
//   native_service_host shell MAIN BANNER PILL   register the core's callbacks, run the shell, then print
//                                                "ended terminating=<0|1>"
//   native_service_host shell-io MAIN            run the shell; print every input event as "input KIND CODE FLAGS"
//                                                and carry out commands read from standard input, one per line:
//                                                "paste" (prints "paste 0|1"), "media" (prints "media"), "read"
//                                                (prints "read " and the clipboard's text as JSON, or null),
//                                                "write " and a JSON string (prints "write 0|1"), "quit"; prints
//                                                "ended" when the shell has ended
//   native_service_host open-url URL...          open each URL in turn
//   native_service_host sleep-watch              install the route and sleep listener (twice: the second install
//                                                does nothing) and run the main loop that receives its signals;
//                                                answer each "take" read from standard input with
//                                                "sleep=<0|1> route=<0|1>" (the flags taken); print "ended" and
//                                                end when standard input ends

#include <glib.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.hpp"
#include "native/core/native_callbacks.hpp"
#include "native/core/platform_services.hpp"
#include "native/linux/shell_state.hpp"
#include "orvit_native.h"

namespace launcher = orvit::ui::macos_launcher;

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

void run_command(const std::string& line) {
  namespace native = orvit::platform::macos_imp;
  if (line == "paste") {
    print_line(std::string("paste ") + (orvit_macos_post_paste_shortcut() ? "1" : "0"));
  } else if (line == "media") {
    orvit_macos_send_media_play_pause();
    print_line("media");
  } else if (line == "read") {
    const auto text = native::read_clipboard_text();
    print_line("read " + (text ? orvit::dump_compact(orvit::json(*text)) : std::string("null")));
  } else if (line.starts_with("write ")) {
    const auto text = orvit::parse_json_strict(std::string_view(line).substr(6));
    const bool written = text && text->is_string() && native::write_clipboard_text(text->get<std::string>());
    print_line(std::string("write ") + (written ? "1" : "0"));
  } else if (line == "quit") {
    orvit_macos_quit_app();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "shell" && argc == 5) {
    orvit_macos_register_callbacks(launcher::on_native_input, launcher::on_native_menu, launcher::on_native_url);
    orvit_macos_run_app_shell(argv[2], argv[3], argv[4], true);
    std::printf("ended terminating=%d\n", orvit::native_linux::shell_state().terminating ? 1 : 0);
    return 0;
  }
  if (mode == "shell-io" && argc == 3) {
    orvit_macos_register_callbacks(print_input, nullptr, nullptr);
    // Commands block on the shell's loop, so they run on a thread of their own; it ends with the process.
    std::thread([] {
      std::string line;
      while (std::getline(std::cin, line)) run_command(line);
    }).detach();
    orvit_macos_run_app_shell(argv[2], nullptr, nullptr, false);
    print_line("ended");
    return 0;
  }
  if (mode == "sleep-watch" && argc == 2) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    orvit_macos_install_audio_route_listener();
    orvit_macos_install_audio_route_listener();
    std::thread([loop] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line != "take") continue;
        const bool sleep = orvit_macos_take_system_will_sleep();
        const bool route = orvit_macos_take_audio_route_changed();
        print_line(std::string("sleep=") + (sleep ? "1" : "0") + " route=" + (route ? "1" : "0"));
      }
      // Through the loop itself, so that an end of input before the loop runs still ends it.
      g_idle_add(
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop);
    }).detach();
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    print_line("ended");
    return 0;
  }
  if (mode == "open-url") {
    for (int i = 2; i < argc; ++i) orvit_macos_open_url(argv[i]);
    return 0;
  }
  return 2;
}
