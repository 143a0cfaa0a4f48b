#include "native/linux/session_end.hpp"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "native/linux/shell_state.hpp"
#include "orvit_native.h"

namespace orvit::native_linux {
namespace {

constexpr std::int32_t kMenuQuit = 4;

std::atomic<std::int64_t> g_display_loss_wait_ms{5000};

// The core's request to quit, awaited by the display-loss handler.
struct QuitRequest {
  std::mutex mutex;
  std::condition_variable cv;
  bool requested = false;
};

QuitRequest& quit_request() {
  static QuitRequest* const request = new QuitRequest();  // never destroyed: any thread may note a quit at exit
  return *request;
}

struct TemporaryFolders {
  std::mutex mutex;
  std::vector<std::string> paths;
};

TemporaryFolders& temporary_folders() {
  static TemporaryFolders* const folders = new TemporaryFolders();
  return *folders;
}

void remove_temporary_folders() noexcept {
  auto& folders = temporary_folders();
  std::lock_guard lock(folders.mutex);
  for (const std::string& path : folders.paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  folders.paths.clear();
}

// Xlib calls this when a display connection breaks; the process ends if it returns, so it never does.
int on_display_lost(Display* /*display*/) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    // Another connection broke as well, on another thread: the first one's end ends this thread too.
    for (;;) ::pause();
  }
  spdlog::warn("The X display went away; stopping safely and ending");
  const auto menu = registered_callbacks().menu;
  if (menu != nullptr) {
    menu(kMenuQuit);
    auto& request = quit_request();
    std::unique_lock lock(request.mutex);
    request.cv.wait_for(lock, std::chrono::milliseconds(g_display_loss_wait_ms.load()),
                        [&] { return request.requested; });
  }
  remove_temporary_folders();
  spdlog::default_logger()->flush();
  ::_exit(0);
}

}  // namespace

void install_display_loss_handler() noexcept { XSetIOErrorHandler(&on_display_lost); }

void keep_running_without_session_bus() noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      GError* error = nullptr;
      // The reference is kept for the life of the process, so the shared connection stays this one.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (bus == nullptr) {
        spdlog::debug("No session bus: {}", error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        return;
      }
      g_dbus_connection_set_exit_on_close(bus, FALSE);
    });
  } catch (...) {
  }
}

void note_quit_requested() noexcept {
  auto& request = quit_request();
  {
    std::lock_guard lock(request.mutex);
    request.requested = true;
  }
  request.cv.notify_all();
}

void set_display_loss_wait(std::chrono::milliseconds wait) noexcept { g_display_loss_wait_ms.store(wait.count()); }

void note_temporary_folder(const char* path) noexcept {
  if (path == nullptr) return;
  try {
    auto& folders = temporary_folders();
    std::lock_guard lock(folders.mutex);
    folders.paths.emplace_back(path);
  } catch (...) {
  }
}

void forget_temporary_folder(const char* path) noexcept {
  if (path == nullptr) return;
  auto& folders = temporary_folders();
  std::lock_guard lock(folders.mutex);
  std::erase(folders.paths, std::string_view(path));
}

}  // namespace orvit::native_linux
