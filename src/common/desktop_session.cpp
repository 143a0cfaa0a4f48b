#include "common/desktop_session.hpp"

#include <cstdlib>
#include <cstring>

namespace orvit::desktop_session {
namespace {

bool env_set(const char* name) noexcept {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

bool is_wayland() noexcept {
  if (env_set("WAYLAND_DISPLAY")) return true;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type != nullptr && std::strcmp(type, "wayland") == 0;
}

bool has_x_display() noexcept { return env_set("DISPLAY"); }

}  // namespace orvit::desktop_session
