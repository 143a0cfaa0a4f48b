// The window-list probe: the window manager's EWMH client list, front to back, with each visible window's owner
// and title. All requests go out over XCB in batches and their replies (or errors) are read back per request, so a
// window destroyed while it is read only drops out of the list.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "native/linux/linux_probes.hpp"
#include "native/linux/probe_aliases.hpp"
#include "native/linux/proc_probe.hpp"
#include "native/linux/x11_display.hpp"

namespace orvit::native_linux {
namespace {

constexpr std::size_t kMaxWindows = 256;
constexpr std::size_t kBatch = 64;             // windows whose requests are in flight together
constexpr std::uint32_t kMaxListLongs = 4096;  // window lists: up to 4096 windows
constexpr std::uint32_t kMaxTextLongs = 1024;  // titles and classes: up to 4 KiB
constexpr std::uint32_t kMaxAtomLongs = 32;    // window types and states
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;

enum Atom : std::size_t {
  kClientListStacking,
  kClientList,
  kActiveWindow,
  kCurrentDesktop,
  kWmName,
  kUtf8String,
  kWmPid,
  kWindowType,
  kTypeNormal,
  kTypeDialog,
  kWmState,
  kStateHidden,
  kWmDesktop,
  kAtomCount,
};

constexpr std::array<std::string_view, kAtomCount> kAtomNames = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_ACTIVE_WINDOW",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_DESKTOP",
};

using Atoms = std::array<xcb_atom_t, kAtomCount>;

struct FreeReply {
  void operator()(void* reply) const noexcept { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The reply of a request, or null when the request failed (its error is freed here).
template <class T, class Cookie, class Fetch>
Reply<T> reply_of(xcb_connection_t* c, Cookie cookie, Fetch fetch) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(fetch(c, cookie, &error));
  std::free(error);
  return error == nullptr ? std::move(reply) : nullptr;
}

Reply<xcb_get_property_reply_t> property_reply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  return reply_of<xcb_get_property_reply_t>(c, cookie, xcb_get_property_reply);
}

xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                       std::uint32_t longs) {
  return xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
}

// Atoms the server does not know read as XCB_ATOM_NONE (nobody set them).
Atoms intern_atoms(xcb_connection_t* c) {
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(kAtomNames[i].size()), kAtomNames[i].data());
  }
  Atoms atoms{};
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    auto reply = reply_of<xcb_intern_atom_reply_t>(c, cookies[i], xcb_intern_atom_reply);
    atoms[i] = reply ? reply->atom : kNoAtom;
  }
  return atoms;
}

std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  return {values, values + xcb_get_property_value_length(reply) / 4};
}

std::optional<std::uint32_t> cardinal(const xcb_get_property_reply_t* reply) {
  const auto values = cardinals(reply);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::string_view bytes_of(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

// A text property as UTF-8: UTF8_STRING as it is, anything else (STRING) as Latin-1.
std::optional<std::string> text_of(const xcb_get_property_reply_t* reply, xcb_atom_t utf8_string) {
  const std::string_view bytes = bytes_of(reply);
  if (bytes.empty()) return std::nullopt;
  if (reply->type == utf8_string) return text::to_valid_utf8(bytes);
  std::string out;
  for (unsigned char byte : bytes) text::append_utf8(out, byte);
  return out;
}

// Front to back: the stacking list reversed (else the plain client list), the active window first. Empty when the
// window manager publishes no list.
std::vector<xcb_window_t> windows_front_to_back(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms) {
  auto stacking = ask_property(c, root, atoms[kClientListStacking], kMaxListLongs);
  auto plain = ask_property(c, root, atoms[kClientList], kMaxListLongs);
  auto active = ask_property(c, root, atoms[kActiveWindow], 1);
  std::vector<xcb_window_t> order = cardinals(property_reply(c, stacking).get());
  std::reverse(order.begin(), order.end());
  auto plain_list = cardinals(property_reply(c, plain).get());
  if (order.empty()) order = std::move(plain_list);
  if (const auto front = cardinal(property_reply(c, active).get())) {
    if (const auto it = std::find(order.begin(), order.end(), *front); it != order.end()) {
      std::rotate(order.begin(), it, it + 1);
    }
  }
  return order;
}

// The requests about one window, in flight together.
struct WindowQuery {
  xcb_window_t window = 0;
  xcb_get_window_attributes_cookie_t attributes{};
  xcb_get_property_cookie_t type{}, state{}, desktop{}, pid{}, net_name{}, name{}, wm_class{};
};

WindowQuery ask_about(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms) {
  WindowQuery q;
  q.window = window;
  q.attributes = xcb_get_window_attributes(c, window);
  q.type = ask_property(c, window, atoms[kWindowType], kMaxAtomLongs);
  q.state = ask_property(c, window, atoms[kWmState], kMaxAtomLongs);
  q.desktop = ask_property(c, window, atoms[kWmDesktop], 1);
  q.pid = ask_property(c, window, atoms[kWmPid], 1);
  q.net_name = ask_property(c, window, atoms[kWmName], kMaxTextLongs);
  q.name = ask_property(c, window, XCB_ATOM_WM_NAME, kMaxTextLongs);
  q.wm_class = ask_property(c, window, XCB_ATOM_WM_CLASS, kMaxTextLongs);
  return q;
}

bool has_atom(const xcb_get_property_reply_t* reply, xcb_atom_t atom) {
  const auto values = cardinals(reply);
  return atom != kNoAtom && std::find(values.begin(), values.end(), atom) != values.end();
}

// "instance\0class\0" -> the identity of the class or instance, else the class (or instance) itself.
std::string owner_from_class(std::string_view wm_class) {
  const auto nul = wm_class.find('\0');
  const std::string_view instance = wm_class.substr(0, nul);
  std::string_view klass = nul == std::string_view::npos ? std::string_view{} : wm_class.substr(nul + 1);
  if (const auto end = klass.find('\0'); end != std::string_view::npos) klass = klass.substr(0, end);
  for (std::string_view name : {klass, instance}) {
    if (auto alias = alias_for(name); alias && !name.empty()) return std::string(alias->process_name);
  }
  return text::to_valid_utf8(klass.empty() ? instance : klass);
}

// Reads every reply of the query (so none is left pending); the window's entry when it qualifies.
std::optional<ordered_json> read_window(xcb_connection_t* c, const WindowQuery& q, const Atoms& atoms,
                                        std::optional<std::uint32_t> current_desktop) {
  auto attributes = reply_of<xcb_get_window_attributes_reply_t>(c, q.attributes, xcb_get_window_attributes_reply);
  auto type = property_reply(c, q.type);
  auto state = property_reply(c, q.state);
  auto desktop = property_reply(c, q.desktop);
  auto pid_reply = property_reply(c, q.pid);
  auto net_name = property_reply(c, q.net_name);
  auto name = property_reply(c, q.name);
  auto wm_class = property_reply(c, q.wm_class);
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;  // gone or minimised
  if (!cardinals(type.get()).empty() && !has_atom(type.get(), atoms[kTypeNormal]) &&
      !has_atom(type.get(), atoms[kTypeDialog])) {
    return std::nullopt;
  }
  if (has_atom(state.get(), atoms[kStateHidden])) return std::nullopt;
  const auto on_desktop = cardinal(desktop.get());
  if (current_desktop && on_desktop && *on_desktop != kAllDesktops && *on_desktop != *current_desktop) {
    return std::nullopt;
  }
  const auto pid = cardinal(pid_reply.get());
  if (pid && static_cast<pid_t>(*pid) == ::getpid()) return std::nullopt;

  std::string owner;
  const auto exe = pid ? procfs::exe_name(static_cast<pid_t>(*pid)) : std::nullopt;
  if (const auto alias = exe ? alias_for(*exe) : std::nullopt) {
    owner = alias->process_name;
  } else {
    owner = owner_from_class(bytes_of(wm_class.get()));
    if (owner.empty() && exe) owner = *exe;
  }
  auto title = text_of(net_name.get(), atoms[kUtf8String]);
  if (!title) title = text_of(name.get(), atoms[kUtf8String]);

  ordered_json entry = ordered_json::object();
  entry["owner"] = std::move(owner);
  entry["title"] = title ? ordered_json(std::move(*title)) : ordered_json(nullptr);
  entry["pid"] = pid.value_or(0);
  return entry;
}

}  // namespace

std::string window_list_json() {
  int screen_number = 0;
  auto connection = open_query_display(screen_number);
  if (!connection) return "[]";
  xcb_connection_t* c = connection.get();
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return "[]";
  const xcb_window_t root = screens.data->root;

  const Atoms atoms = intern_atoms(c);
  if (atoms[kClientList] == kNoAtom && atoms[kClientListStacking] == kNoAtom) return "[]";
  const auto current_desktop = cardinal(property_reply(c, ask_property(c, root, atoms[kCurrentDesktop], 1)).get());
  const std::vector<xcb_window_t> order = windows_front_to_back(c, root, atoms);

  ordered_json out = ordered_json::array();
  for (std::size_t start = 0; start < order.size() && out.size() < kMaxWindows; start += kBatch) {
    std::vector<WindowQuery> batch;
    for (std::size_t i = start; i < std::min(order.size(), start + kBatch); ++i) {
      batch.push_back(ask_about(c, order[i], atoms));
    }
    for (const WindowQuery& q : batch) {
      auto entry = read_window(c, q, atoms, current_desktop);
      if (entry && out.size() < kMaxWindows) out.push_back(std::move(*entry));
    }
  }
  return dump_compact(out);
}

}  // namespace orvit::native_linux
