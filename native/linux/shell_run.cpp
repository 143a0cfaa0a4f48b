// The application shell's run call and its command queue. The run call starts GTK when DISPLAY names an X server it
// can open (gtk_session.hpp) and installs the global input feed when the display lets the program watch and post
// input (input_monitor.hpp). Then it takes one of two forms: windowed when GTK is up and the windowed module loads
// (shell_windows.hpp, windowed_module.hpp: main window, panels, tray item, nothing printed), else headless: it
// writes the main page URL once to standard output, so that a browser can open it. Either way it runs a GLib main
// loop on the calling thread until the core asks to quit; GTK, the windows, the input feed and the clipboard all live
// on that loop. SIGINT, SIGTERM and SIGHUP start the same graceful quit as the tray's Quit (begin_graceful_quit); a
// second SIGINT or SIGTERM ends the run at once (after a hang-up, the one after the logout's own). Window commands
// are queued from any thread and applied on the loop in queue order: they change the recorded ShellState, and the
// windows when there are any.

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/text.hpp"
#include "native/linux/clipboard_saved.hpp"
#include "native/linux/gtk_session.hpp"
#include "native/linux/input_monitor.hpp"
#include "native/linux/session_end.hpp"
#include "native/linux/shell_loop.hpp"
#include "native/linux/shell_state.hpp"
#include "native/linux/shell_windows.hpp"
#include "native/linux/url_check.hpp"
#include "native/linux/windowed_module.hpp"
#include "orvit_native.h"

namespace orvit::native_linux {
namespace {

constexpr std::int32_t kQuitMenuAction = 4;  // NativeMenuAction Quit

std::atomic<std::int64_t> g_quit_watchdog_ms{5000};

// The shell's process-wide state. Never destroyed: other threads may queue commands until the process ends.
class Shell {
 public:
  static Shell& get() noexcept {
    alignas(Shell) static unsigned char storage[sizeof(Shell)];
    static Shell* const shell = new (storage) Shell();
    return *shell;
  }

  using Command = std::function<void(Shell&)>;

  // Queues `apply` to run on the shell's loop after everything queued before it. Any thread; never blocks beyond
  // the short state lock.
  void queue(Command apply) noexcept {
    try {
      std::lock_guard lock(mutex_);
      push_locked(std::move(apply));
    } catch (...) {
      // Out of memory: the command is lost, as any failed window change would be.
    }
  }

  // The same, but only while a run is in progress; false (the command dropped) when none is.
  bool queue_while_running(Command apply) noexcept {
    try {
      std::lock_guard lock(mutex_);
      if (!state_.running) return false;
      push_locked(std::move(apply));
      return true;
    } catch (...) {
      return false;
    }
  }

  // Runs `change` on the state under the lock.
  template <class F>
  void with_state(F&& change) {
    std::lock_guard lock(mutex_);
    change(state_);
  }

  // The same, but only while a run is in progress: window work without a shell is skipped.
  template <class F>
  void with_running_state(F&& change) {
    std::lock_guard lock(mutex_);
    if (state_.running) change(state_);
  }

  ShellState snapshot() {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // Starts a run: fresh state, the loop that quit stops.
  void begin_run(GMainLoop* loop, bool minimize_on_close) {
    std::lock_guard lock(mutex_);
    state_ = ShellState{};
    state_.running = true;
    state_.minimize_on_close = minimize_on_close;
    loop_ = loop;
  }

  void end_run() {
    std::lock_guard lock(mutex_);
    state_.running = false;
    loop_ = nullptr;
  }

  // The graceful quit (see begin_graceful_quit). Shell thread only.
  void begin_graceful_quit() {
    with_state([](ShellState& state) { state.terminating = true; });
    const auto menu = menu_callback.load();
    if (menu == nullptr) {
      terminate();
      return;
    }
    if (quit_watchdog_ == 0) {
      const auto delay_ms = static_cast<guint>(g_quit_watchdog_ms.load());
      quit_watchdog_ = g_timeout_add(delay_ms, &Shell::on_quit_watchdog, this);
    }
    menu(kQuitMenuAction);
  }

  // Whether a graceful quit waits for the core. Shell thread only.
  bool graceful_quit_pending() const { return quit_watchdog_ != 0; }

  // A logout sends SIGTERM and SIGHUP together, and the program's threads may take them in either order: a quit
  // that a hang-up began lets one SIGINT or SIGTERM through as that partner (true once), not as the second signal
  // that cuts the quit short. Shell thread only.
  void expect_hangup_partner() { hangup_partner_due_ = true; }
  bool take_hangup_partner() { return std::exchange(hangup_partner_due_, false); }

  // Marks the application terminating and stops the running loop, if any: commands queued after this one are
  // skipped, as they never run once the application has gone. Shell thread only.
  void terminate() {
    hangup_partner_due_ = false;
    if (quit_watchdog_ != 0) {
      g_source_remove(quit_watchdog_);
      quit_watchdog_ = 0;
    }
    GMainLoop* loop = nullptr;
    {
      std::lock_guard lock(mutex_);
      state_.terminating = true;
      state_.running = false;
      loop = loop_;
    }
    if (loop != nullptr) g_main_loop_quit(loop);
  }

  std::atomic<orvit_macos_input_event_callback> input_callback{nullptr};
  std::atomic<orvit_macos_menu_action_callback> menu_callback{nullptr};
  std::atomic<orvit_macos_open_url_callback> open_url_callback{nullptr};

  // The windows of a windowed run, null otherwise. Set and read on the shell's thread only.
  WindowedShell* windows = nullptr;

 private:
  Shell() = default;

  void push_locked(Command apply) {
    pending_.push_back(std::move(apply));
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &Shell::drain, this, nullptr);
    }
  }

  static gboolean on_quit_watchdog(gpointer self_ptr) {
    auto& self = *static_cast<Shell*>(self_ptr);
    self.quit_watchdog_ = 0;  // removed by returning
    self.terminate();
    return G_SOURCE_REMOVE;
  }

  // Runs on the loop's thread: applies the queued commands in order, outside the lock.
  static gboolean drain(gpointer self_ptr) {
    auto& self = *static_cast<Shell*>(self_ptr);
    std::deque<Command> batch;
    {
      std::lock_guard lock(self.mutex_);
      batch.swap(self.pending_);
      self.drain_scheduled_ = false;
    }
    for (auto& apply : batch) apply(self);
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  ShellState state_;
  std::deque<Command> pending_;
  bool drain_scheduled_ = false;
  GMainLoop* loop_ = nullptr;        // the running loop, owned by the run call
  guint quit_watchdog_ = 0;          // the forced end of a graceful quit, 0 for none; shell thread only
  bool hangup_partner_due_ = false;  // see expect_hangup_partner; shell thread only
};

// Writes all of `text` to standard output with plain write calls (not the logger: this is the one line meant for
// the user, and it must appear once, whatever the log filter).
void write_stdout(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// SIGINT or SIGTERM (Ctrl+C, the session's logout, the service manager): the graceful quit; a second signal while
// it waits for the core ends the run at once (after a hang-up, the one after the logout's own SIGTERM).
gboolean on_quit_signal(gpointer /*unused*/) {
  Shell& shell = Shell::get();
  if (shell.graceful_quit_pending()) {
    if (!shell.take_hangup_partner()) shell.terminate();
  } else {
    shell.begin_graceful_quit();
  }
  return G_SOURCE_CONTINUE;
}

// SIGHUP (the terminal that started the program closed, or the session ends: logind sends it right behind its
// SIGTERM, but it may be taken first): the graceful quit too, but never the second signal that cuts a running quit
// short, so a logout still leaves the recording stopped and kept.
gboolean on_hangup_signal(gpointer /*unused*/) {
  Shell& shell = Shell::get();
  if (!shell.graceful_quit_pending()) {
    shell.begin_graceful_quit();
    if (shell.graceful_quit_pending()) shell.expect_hangup_partner();
  }
  return G_SOURCE_CONTINUE;
}

// Queues a panel's show (at its size after the size rules) or hide: the recorded state takes it, then the panel on
// screen when there are windows.
void queue_panel(PanelState ShellState::*panel, PanelState (*shown)(double, double) noexcept,
                 void (WindowedShell::*apply)(const PanelState&), bool visible, double width, double height) noexcept {
  Shell::get().queue([=](Shell& shell) {
    std::optional<PanelState> applied;
    shell.with_running_state([&](ShellState& state) {
      if (visible) {
        state.*panel = shown(width, height);
      } else {
        (state.*panel).visible = false;  // the panel keeps its last frame while hidden
      }
      applied = state.*panel;
    });
    if (applied && shell.windows != nullptr) (shell.windows->*apply)(*applied);
  });
}

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};

}  // namespace

bool queue_on_shell_loop(std::function<void()> work) noexcept {
  try {
    return Shell::get().queue_while_running([work = std::move(work)](Shell&) { work(); });
  } catch (...) {
    return false;
  }
}

ShellState shell_state() noexcept {
  try {
    return Shell::get().snapshot();
  } catch (...) {
    return ShellState{};
  }
}

void begin_graceful_quit() noexcept {
  try {
    Shell::get().begin_graceful_quit();
  } catch (...) {
    Shell::get().terminate();
  }
}

ShellCallbacks registered_callbacks() noexcept {
  Shell& shell = Shell::get();
  return ShellCallbacks{shell.input_callback.load(), shell.menu_callback.load(), shell.open_url_callback.load()};
}

void set_quit_watchdog_delay(std::chrono::milliseconds delay) noexcept {
  g_quit_watchdog_ms.store(delay.count());
  set_display_loss_wait(delay);
}

}  // namespace orvit::native_linux

using orvit::native_linux::PanelState;
using orvit::native_linux::Shell;
using orvit::native_linux::ShellState;

extern "C" {

void orvit_macos_register_callbacks(orvit_macos_input_event_callback input, orvit_macos_menu_action_callback menu,
                                    orvit_macos_open_url_callback open_url) noexcept {
  Shell& shell = Shell::get();
  shell.input_callback.store(input);
  shell.menu_callback.store(menu);
  shell.open_url_callback.store(open_url);
}

void orvit_macos_run_app_shell(const char* main_url, const char* banner_url, const char* pill_url,
                               bool minimize_on_close) noexcept {
  try {
    std::unique_ptr<GMainLoop, orvit::native_linux::MainLoopUnref> loop(g_main_loop_new(nullptr, FALSE));
    Shell& shell = Shell::get();
    shell.begin_run(loop.get(), minimize_on_close);
    orvit_macos_install_audio_route_listener();
    // GTK and the input feed come up before the loop runs, on its thread; both stay for the rest of the process.
    const bool windowed = orvit::native_linux::start_gtk_session();
    orvit::native_linux::install_input_monitor();
    if (windowed) {
      // After GTK's own handler, which it installs when it opens the display.
      orvit::native_linux::install_display_loss_handler();
      // Before the tray item shares the session bus's connection (the notifications see to it themselves).
      orvit::native_linux::keep_running_without_session_bus();
    }

    // A quit that the system asks for takes the graceful quit. Installed before the windows show or the URL is
    // written, so whoever sees either may already stop the program with a signal.
    const guint sigint_source = g_unix_signal_add(SIGINT, orvit::native_linux::on_quit_signal, nullptr);
    const guint sigterm_source = g_unix_signal_add(SIGTERM, orvit::native_linux::on_quit_signal, nullptr);
    // A hang-up that was ignored when the program started (nohup) stays ignored.
    struct sigaction hangup_action {};
    const bool hangup_ignored =
        ::sigaction(SIGHUP, nullptr, &hangup_action) == 0 && hangup_action.sa_handler == SIG_IGN;
    const guint sighup_source =
        hangup_ignored ? 0 : g_unix_signal_add(SIGHUP, orvit::native_linux::on_hangup_signal, nullptr);

    // What the windowed shell may call back into; it lives as long as the windows.
    const orvit::native_linux::WindowedHost host{
        .state = &orvit::native_linux::shell_state,
        .callbacks = &orvit::native_linux::registered_callbacks,
        .begin_graceful_quit = &orvit::native_linux::begin_graceful_quit,
        .note_temporary_folder = &orvit::native_linux::note_temporary_folder,
        .forget_temporary_folder = &orvit::native_linux::forget_temporary_folder,
    };
    std::unique_ptr<orvit::native_linux::WindowedShell> windows;
    if (windowed) {
      windows = orvit::native_linux::load_windowed_shell(host, main_url, banner_url, pill_url);
      shell.windows = windows.get();
    }

    if (!windows && orvit::native_linux::is_well_formed_url(main_url)) {
      orvit::native_linux::write_stdout(std::string(main_url) + "\n");
    }
    g_main_loop_run(loop.get());
    // What the program left on the clipboard (a dictation's text) outlives it where a clipboard manager runs.
    orvit::native_linux::store_clipboard_at_quit();
    g_source_remove(sigint_source);
    g_source_remove(sigterm_source);
    if (sighup_source != 0) g_source_remove(sighup_source);
    shell.end_run();
    shell.windows = nullptr;
  } catch (...) {
    // Nothing can be shown without a loop; returning ends the application.
  }
}

void orvit_macos_show_main_window(void) noexcept {
  Shell::get().queue([](Shell& shell) {
    bool running = false;
    shell.with_running_state([&](ShellState& state) {
      ++state.main_window_shows;
      running = true;
    });
    if (running && shell.windows != nullptr) shell.windows->show_main_window();
  });
}

void orvit_macos_set_banner_visible(bool visible, double width, double height) noexcept {
  orvit::native_linux::queue_panel(&ShellState::banner, &orvit::native_linux::shown_banner,
                                   &orvit::native_linux::WindowedShell::apply_banner, visible, width, height);
}

void orvit_macos_set_pill_visible(bool visible, double width, double height) noexcept {
  orvit::native_linux::queue_panel(&ShellState::pill, &orvit::native_linux::shown_pill,
                                   &orvit::native_linux::WindowedShell::apply_pill, visible, width, height);
}

void orvit_macos_set_menubar_badge(const char* text) noexcept {
  try {
    // Converted at once: the caller frees the text when this returns.
    std::string badge = (text != nullptr && orvit::text::is_valid_utf8(text)) ? std::string(text) : std::string();
    Shell::get().queue([badge = std::move(badge)](Shell& shell) {
      bool running = false;
      shell.with_running_state([&](ShellState& state) {
        state.badge = badge;
        running = true;
      });
      if (running && shell.windows != nullptr) shell.windows->set_badge(badge);
    });
  } catch (...) {
  }
}

void orvit_macos_set_minimize_on_close(bool minimize) noexcept {
  Shell::get().with_state([minimize](ShellState& state) { state.minimize_on_close = minimize; });
}

void orvit_macos_quit_app(void) noexcept {
  // A display-loss handler waiting for the core hears of it at once (the loop no longer runs then).
  orvit::native_linux::note_quit_requested();
  // In queue order: the commands queued before the quit are applied first.
  Shell::get().queue([](Shell& shell) { shell.terminate(); });
}

}  // extern "C"
