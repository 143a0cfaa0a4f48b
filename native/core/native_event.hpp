#pragma once
// The events the native shell hands back to the core: key, modifier and mouse input, menu choices and URLs.
// They are plain values; the shell's callbacks build them on its main thread and the launcher task consumes them.

#include <cstdint>
#include <string>
#include <variant>

namespace orvit::ui::macos_launcher {

// Named values of MacNativeEvent::Input::kind. The field stays a plain integer because the shell may report
// kinds the core does not know; those are ignored by the consumer.
enum class NativeInputKind : std::int32_t {
  kFlagsChanged = 1,    // a modifier key changed; code is its key code
  kKeyDown = 2,         // a key went down; code is its key code
  kOtherMouseDown = 3,  // a button other than left and right went down; code is the button number
  kOtherMouseUp = 4,    // such a button went up
};

// Named values of MacNativeEvent::MenuAction::action.
enum class NativeMenuAction : std::int32_t {
  kOpenApp = 1,
  kToggleRecording = 2,
  kOpenHowItWorks = 3,
  kQuit = 4,
};

struct MacNativeEvent {
  struct Input {
    std::int32_t kind = 0;  // NativeInputKind
    std::uint16_t code = 0;
    std::uint64_t modifier_flags = 0;
    std::uint64_t time_ms = 0;  // when the event happened (Unix epoch ms), 0 when the shell does not know
    friend bool operator==(const Input&, const Input&) = default;
  };
  struct MenuAction {
    std::int32_t action = 0;  // NativeMenuAction
    friend bool operator==(const MenuAction&, const MenuAction&) = default;
  };
  struct OpenUrl {
    std::string text;  // valid UTF-8, never empty
    friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
  };

  std::variant<Input, MenuAction, OpenUrl> value;

  friend bool operator==(const MacNativeEvent&, const MacNativeEvent&) = default;
};

}  // namespace orvit::ui::macos_launcher
