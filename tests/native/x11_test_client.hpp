#pragma once
// Another program's side of the X11 clipboard, for the tests: owning the CLIPBOARD selection with a text and
// serving it, or reading the CLIPBOARD's text. Each uses a display connection of its own.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace orvit::native_test {

// Owns the CLIPBOARD of `display_name` with `text` from construction until it is dropped or another program takes
// the selection. With `answer` false it never answers a request: an owner that hangs.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display_name, std::string text, bool answer = true);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // Whether it took the selection and still holds it.
  bool owns() const { return owns_.load(); }

 private:
  void serve(void* display, unsigned long window);

  std::string text_;
  bool answer_;
  std::atomic<bool> owns_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The CLIPBOARD's text, asked for as UTF8_STRING; none when nobody owns it, the owner refuses, or no answer came
// within `limit`.
std::optional<std::string> read_clipboard(const std::string& display_name,
                                          std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace orvit::native_test
