#pragma once
// Another program on the X server, for the tests: a focused window that sees the keys typed into it, and the
// clipboard's other side (owning the CLIPBOARD selection with a text, or reading it). Each uses a display
// connection of its own. Xlib stays out of this header (its macros clash with other headers).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvit::native_test {

// One key event as the window saw it.
struct SeenKey {
  bool press = false;
  unsigned long keysym = 0;  // at the key's first level
  bool control_held = false;
  friend bool operator==(const SeenKey&, const SeenKey&) = default;
};

// A mapped window with the input focus. Used from one thread.
class FocusedWindow {
 public:
  explicit FocusedWindow(const std::string& display_name);
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  bool ready() const { return window_ != 0; }
  // Takes the input focus again, as the user's click into it would (after another window took it).
  void take_focus();
  // The next key press or release the window receives; none when none came within `limit`.
  std::optional<SeenKey> next_key(std::chrono::milliseconds limit);
  // The text of the next key press that types some (as the window's own text input would read it, in the keyboard
  // group and level in use), skipping the presses and releases that type nothing; none when none came within `limit`.
  std::optional<std::string> next_typed(std::chrono::milliseconds limit);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  unsigned long window_ = 0;
};

// A form the clipboard's owner offers besides its text: the target's name and the bytes it gives (8-bit data of
// that same type).
struct ClipboardForm {
  std::string target;
  std::string bytes;
};

// Owns the CLIPBOARD of `display_name` with `text` (as UTF8_STRING and STRING) and the `forms`, from construction
// until it is dropped or another program takes the selection. With `answer` false it never answers a request: an
// owner that hangs.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display_name, std::string text, bool answer = true,
                 std::vector<ClipboardForm> forms = {});
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // Whether it took the selection and still holds it.
  bool owns() const { return owns_.load(); }

 private:
  void serve(void* display, unsigned long window);

  std::string text_;
  bool answer_;
  std::vector<ClipboardForm> forms_;
  std::atomic<bool> owns_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The CLIPBOARD's text, asked for as UTF8_STRING (or its data in `target`); none when nobody owns it, the owner
// refuses, or no answer came within `limit`.
std::optional<std::string> read_clipboard(const std::string& display_name,
                                          std::chrono::milliseconds limit = std::chrono::seconds(5),
                                          const std::string& target = "UTF8_STRING");

// A clipboard manager as desktops run one: it owns CLIPBOARD_MANAGER and, when a program asks it to save the
// clipboard (SAVE_TARGETS) before it ends, reads the clipboard's text from that program and keeps it.
class FakeClipboardManager {
 public:
  explicit FakeClipboardManager(const std::string& display_name);
  ~FakeClipboardManager();
  FakeClipboardManager(const FakeClipboardManager&) = delete;
  FakeClipboardManager& operator=(const FakeClipboardManager&) = delete;

  bool ready() const { return ready_.load(); }
  // The text it was given to keep, once a program asked it to.
  std::optional<std::string> kept_text();

 private:
  void serve(void* display, unsigned long window);

  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<std::string> kept_;
  std::thread thread_;
};

}  // namespace orvit::native_test
