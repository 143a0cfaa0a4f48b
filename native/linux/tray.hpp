#pragma once
// The tray item: an Ayatana AppIndicator "orvit-desktop" (the StatusNotifierItem protocol, with its menu exported
// over D-Bus) showing the status icon, the program's title and the badge as its label. Without a session bus or a
// tray host there is simply no item; nothing fails. Shell loop only.

#include <functional>
#include <memory>
#include <string>

namespace orvit::native_linux {

// What the menu's items do, in menu order; secondary activation (a middle click) does what `open` does.
struct TrayActions {
  std::function<void()> open;
  std::function<void()> toggle_recording;
  std::function<void()> how_it_works;
  std::function<void()> quit;
};

class Tray {
 public:
  // Null when the icon cannot be drawn.
  static std::unique_ptr<Tray> create(TrayActions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The label beside the icon ("" for none).
  void set_badge(const std::string& text);
  // The private folder that holds the icon's file while the tray lives.
  const std::string& icon_folder() const;

  struct Parts;

 private:
  explicit Tray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace orvit::native_linux
