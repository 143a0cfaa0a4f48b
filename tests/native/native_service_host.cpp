// Drives the Linux native layer from a process of its own, the way orvit-desktop does, for tests that need their
// own environment, display or signals:
//   native_service_host shell [--watchdog-ms N] [--no-menu-callback] [--clipboard-limit BYTES] [--input-times]
//                             MAIN [BANNER PILL]
//       registers callbacks that print each event ("input KIND CODE FLAGS", with --input-times followed by " @" and
//       the event's time in Unix epoch ms; "menu ACTION", "url TEXT"), runs the
//       shell (minimize on close off) and prints "ready" once its loop runs. Then it carries out the commands read
//       from standard input, one per line, on a thread of its own as the core's come:
//         "show", "banner V W H", "pill V W H", "badge TEXT", "quit"   the window commands
//         "paste" (prints "paste 0|1"), "media" (prints "media")        the synthetic keys
//         "mods MS" (waits at most MS ms for the modifiers to go up; prints "mods 0|1")
//         "read" (prints "read " and the clipboard's text as JSON, or null), "write " and a JSON string (prints
//         "write 0|1"), "save" (prints "save 0|1", keeping what it saved), "restore" (prints "restore 0|1")
//                                                                        the clipboard
//         "image W H" (puts a W x H picture on the clipboard as GTK offers one, in every form it can write; prints
//         "image 1")
//         "locale" (prints "locale " and the process's LC_ALL locale)
//         "bus" (prints "bus closed=<0|1>" for the process's shared session-bus connection, "bus none" without one)
//       and prints "ended terminating=<0|1>" when the run call has returned.
//   native_service_host open-url URL...   open each URL in turn
//   native_service_host sleep-watch [notify]
//                                         install the route and sleep listener (twice: the second install does
//                                         nothing) and run the main loop that receives its signals; answer each
//                                         "take" read from standard input with "sleep=<0|1> route=<0|1>" (the
//                                         flags taken), "hold" and "release" (the sleep delay lock) with "held" and
//                                         "released"; with "notify", print "will-sleep" from the sleep callback;
//                                         print "ended" and end when standard input ends

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/prctl.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "native/core/platform_services.hpp"
#include "native/linux/clipboard_saved.hpp"
#include "native/linux/shell_loop.hpp"
#include "native/linux/shell_state.hpp"
#include "native/linux/shell_windows.hpp"
#include "orvit_native.h"

namespace {

std::mutex g_output;
// What "save" saved last (commands run on one thread).
const orvit::platform::macos_imp::SavedClipboard* g_saved_clipboard = nullptr;

void print_line(const std::string& line) {
  std::lock_guard lock(g_output);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Whether input lines end with the event's time (--input-times).
bool g_input_times = false;

void print_input(int32_t kind, uint16_t code, uint64_t flags, uint64_t time_ms) {
  print_line("input " + std::to_string(kind) + " " + std::to_string(code) + " " + std::to_string(flags) +
             (g_input_times ? " @" + std::to_string(time_ms) : std::string()));
}

void print_menu(int32_t action) { print_line("menu " + std::to_string(action)); }

void print_url(const char* url) { print_line(std::string("url ") + url); }

void run_window_command(const std::string& name, std::istringstream& in, const std::string& line) {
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
  }
}

// A picture with smooth colours (it compresses as screenshots do), owned by this program on the shell's loop.
void put_image_on_clipboard(int width, int height) {
  orvit::native_linux::queue_on_shell_loop([width, height] {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(image);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        guchar* p = pixels + y * stride + x * 3;
        p[0] = static_cast<guchar>(x * 255 / width);
        p[1] = static_cast<guchar>(y * 255 / height);
        p[2] = 128;
      }
    }
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
    g_object_unref(image);
    print_line("image 1");
  });
}

void run_command(const std::string& line) {
  namespace native = orvit::platform::macos_imp;
  std::istringstream in(line);
  std::string name;
  in >> name;
  if (name == "paste") {
    print_line(std::string("paste ") + (orvit_macos_post_paste_shortcut() ? "1" : "0"));
  } else if (name == "mods") {
    std::uint32_t limit_ms = 0;
    in >> limit_ms;
    print_line(std::string("mods ") + (orvit_macos_wait_modifiers_released(limit_ms) ? "1" : "0"));
  } else if (name == "media") {
    orvit_macos_send_media_play_pause();
    print_line("media");
  } else if (name == "read") {
    const auto text = native::read_clipboard_text();
    print_line("read " + (text ? orvit::dump_compact(orvit::json(*text)) : std::string("null")));
  } else if (name == "write") {
    const auto text = orvit::parse_json_strict(std::string_view(line).substr(6));
    const bool written = text && text->is_string() && native::write_clipboard_text(text->get<std::string>());
    print_line(std::string("write ") + (written ? "1" : "0"));
  } else if (name == "save") {
    static std::optional<native::SavedClipboard> saved;
    saved = native::SavedClipboard::save();
    g_saved_clipboard = saved ? &*saved : nullptr;
    print_line(std::string("save ") + (saved ? "1" : "0"));
  } else if (name == "restore") {
    print_line(std::string("restore ") + (g_saved_clipboard != nullptr && g_saved_clipboard->restore() ? "1" : "0"));
  } else if (name == "bus") {
    // The shared connection, as the shell, the tray item and the notifications have it (held from the first ask).
    static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    print_line(bus == nullptr ? "bus none"
                              : std::string("bus closed=") + (g_dbus_connection_is_closed(bus) ? "1" : "0"));
  } else if (name == "image") {
    int width = 0;
    int height = 0;
    in >> width >> height;
    put_image_on_clipboard(width, height);
  } else if (name == "locale") {
    const char* locale = std::setlocale(LC_ALL, nullptr);
    print_line(std::string("locale ") + (locale != nullptr ? locale : "?"));
  } else {
    run_window_command(name, in, line);
  }
}

// Prints "ready" from the shell's loop once it runs (GTK, the input feed and the windows are up by then), then
// reads the commands.
void serve_commands() {
  while (!orvit::native_linux::queue_on_shell_loop([] { print_line("ready"); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string line;
  while (std::getline(std::cin, line)) run_command(line);
}

int run_shell(int argc, char** argv) {
  std::vector<const char*> urls;
  bool menu_callback = true;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--watchdog-ms" && i + 1 < argc) {
      orvit::native_linux::set_quit_watchdog_delay(std::chrono::milliseconds(std::atoll(argv[++i])));
    } else if (arg == "--clipboard-limit" && i + 1 < argc) {
      orvit::native_linux::set_clipboard_save_limit(static_cast<std::size_t>(std::atoll(argv[++i])));
    } else if (arg == "--no-menu-callback") {
      menu_callback = false;
    } else if (arg == "--input-times") {
      g_input_times = true;
    } else {
      urls.push_back(argv[i]);
    }
  }
  if (urls.size() == 1) urls.insert(urls.end(), {nullptr, nullptr});
  if (urls.size() != 3) return 2;
  orvit_macos_register_callbacks(print_input, menu_callback ? print_menu : nullptr, print_url);
  // The command thread ends with the process.
  std::thread(serve_commands).detach();
  orvit_macos_run_app_shell(urls[0], urls[1], urls[2], false);
  print_line(std::string("ended terminating=") + (orvit::native_linux::shell_state().terminating ? "1" : "0"));
  return 0;
}

int run_sleep_watch(bool notify) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  if (notify) orvit_macos_register_sleep_callback([](void*) { print_line("will-sleep"); }, nullptr);
  orvit_macos_install_audio_route_listener();
  orvit_macos_install_audio_route_listener();
  std::thread([loop] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "hold" || line == "release") {
        orvit_macos_set_sleep_delay_held(line == "hold");
        print_line(line == "hold" ? "held" : "released");
        continue;
      }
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

}  // namespace

int main(int argc, char** argv) {
  // Ends with the test that started it, however the test ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The shell's log lines go to standard error: standard output carries the answers.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("native_service_host"));
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "shell") return run_shell(argc, argv);
  if (mode == "sleep-watch" && argc == 2) return run_sleep_watch(false);
  if (mode == "sleep-watch" && argc == 3 && std::string_view(argv[2]) == "notify") return run_sleep_watch(true);
  if (mode == "open-url") {
    for (int i = 2; i < argc; ++i) orvit_macos_open_url(argv[i]);
    return 0;
  }
  return 2;
}
