#include "tests/native/x11_test_client.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <memory>
#include <vector>

namespace orvit::native_test {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d != nullptr) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Waits until the connection has an event or `limit` passes; true when one is there.
bool wait_for_event(Display* d, std::chrono::milliseconds limit) {
  if (XPending(d) > 0) return true;
  pollfd pfd{ConnectionNumber(d), POLLIN, 0};
  return poll(&pfd, 1, static_cast<int>(limit.count())) > 0 && XPending(d) > 0;
}

// The next event of the connection, or none once `deadline` has passed.
std::optional<XEvent> next_event_before(Display* d, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || !wait_for_event(d, left)) return std::nullopt;
  XEvent event;
  XNextEvent(d, &event);
  return event;
}

Window make_window(Display* d) { return XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0); }

void answer_request(Display* d, const XSelectionRequestEvent& req, const std::string& text,
                    const std::vector<ClipboardForm>& forms) {
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const ClipboardForm* form = nullptr;
  for (const ClipboardForm& f : forms) {
    if (XInternAtom(d, f.target.c_str(), False) == req.target) form = &f;
  }
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  reply.property = req.property == None ? req.target : req.property;
  if (req.target == targets) {
    std::vector<Atom> offered{targets, utf8, XA_STRING};
    for (const ClipboardForm& f : forms) offered.push_back(XInternAtom(d, f.target.c_str(), False));
    XChangeProperty(d, req.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
  } else if (form != nullptr) {
    XChangeProperty(d, req.requestor, reply.property, req.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(form->bytes.data()), static_cast<int>(form->bytes.size()));
  } else if (req.target == utf8 || req.target == XA_STRING) {
    XChangeProperty(d, req.requestor, reply.property, req.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  } else {
    reply.property = None;
  }
  XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

}  // namespace

struct FocusedWindow::Connection {
  DisplayPtr display;
};

FocusedWindow::FocusedWindow(const std::string& display_name)
    : connection_(new Connection{DisplayPtr(XOpenDisplay(display_name.c_str()))}) {
  Display* d = connection_->display.get();
  if (d == nullptr) return;
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(d, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(d, window);
  XEvent event;
  do {
    XWindowEvent(d, window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  window_ = window;
  take_focus();
}

FocusedWindow::~FocusedWindow() = default;

void FocusedWindow::take_focus() {
  Display* d = connection_->display.get();
  if (d == nullptr || window_ == 0) return;
  XSetInputFocus(d, window_, RevertToParent, CurrentTime);
  XSync(d, False);
}

std::optional<SeenKey> FocusedWindow::next_key(std::chrono::milliseconds limit) {
  Display* d = connection_->display.get();
  if (d == nullptr) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (auto event = next_event_before(d, deadline)) {
    if (event->type != KeyPress && event->type != KeyRelease) continue;
    return SeenKey{event->type == KeyPress, XLookupKeysym(&event->xkey, 0), (event->xkey.state & ControlMask) != 0};
  }
  return std::nullopt;
}

std::optional<std::string> FocusedWindow::next_typed(std::chrono::milliseconds limit) {
  Display* d = connection_->display.get();
  if (d == nullptr) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (auto event = next_event_before(d, deadline)) {
    if (event->type != KeyPress) continue;
    char text[32];
    const int length = XLookupString(&event->xkey, text, sizeof text, nullptr, nullptr);
    if (length > 0) return std::string(text, static_cast<std::size_t>(length));
  }
  return std::nullopt;
}

ClipboardOwner::ClipboardOwner(const std::string& display_name, std::string text, bool answer,
                               std::vector<ClipboardForm> forms)
    : text_(std::move(text)), answer_(answer), forms_(std::move(forms)) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return;
  const Window window = make_window(d);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  XSetSelectionOwner(d, clipboard, window, CurrentTime);
  XSync(d, False);
  owns_.store(XGetSelectionOwner(d, clipboard) == window);
  thread_ = std::thread([this, d, window] { serve(d, window); });
}

ClipboardOwner::~ClipboardOwner() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void ClipboardOwner::serve(void* display, unsigned long window) {
  DisplayPtr d(static_cast<Display*>(display));
  while (!stop_.load()) {
    if (!wait_for_event(d.get(), std::chrono::milliseconds(20))) continue;
    XEvent event;
    XNextEvent(d.get(), &event);
    if (event.type == SelectionClear && event.xselectionclear.window == window) owns_.store(false);
    if (event.type == SelectionRequest && answer_) answer_request(d.get(), event.xselectionrequest, text_, forms_);
  }
}

std::optional<std::string> read_clipboard(const std::string& display_name, std::chrono::milliseconds limit,
                                          const std::string& target) {
  DisplayPtr d(XOpenDisplay(display_name.c_str()));
  if (!d) return std::nullopt;
  const Window window = make_window(d.get());
  const Atom clipboard = XInternAtom(d.get(), "CLIPBOARD", False);
  const Atom wanted = XInternAtom(d.get(), target.c_str(), False);
  const Atom property = XInternAtom(d.get(), "ORVIT_TEST_CLIPBOARD", False);
  XConvertSelection(d.get(), clipboard, wanted, property, window, CurrentTime);
  XFlush(d.get());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (auto event = next_event_before(d.get(), deadline)) {
    if (event->type != SelectionNotify) continue;
    if (event->xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d.get(), window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    std::optional<std::string> text;
    if (data != nullptr && format == 8) text = std::string(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
    return text;
  }
  return std::nullopt;
}

FakeClipboardManager::FakeClipboardManager(const std::string& display_name) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return;
  const Window window = make_window(d);
  const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  XSetSelectionOwner(d, manager, window, CurrentTime);
  XSync(d, False);
  ready_.store(XGetSelectionOwner(d, manager) == window);
  thread_ = std::thread([this, d, window] { serve(d, window); });
}

FakeClipboardManager::~FakeClipboardManager() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> FakeClipboardManager::kept_text() {
  std::lock_guard lock(mutex_);
  return kept_;
}

void FakeClipboardManager::serve(void* display, unsigned long window) {
  DisplayPtr d(static_cast<Display*>(display));
  const Atom save_targets = XInternAtom(d.get(), "SAVE_TARGETS", False);
  const Atom clipboard = XInternAtom(d.get(), "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d.get(), "UTF8_STRING", False);
  const Atom kept = XInternAtom(d.get(), "ORVIT_TEST_KEPT", False);
  std::optional<XSelectionRequestEvent> asked;  // the save request being carried out
  while (!stop_.load()) {
    if (!wait_for_event(d.get(), std::chrono::milliseconds(20))) continue;
    XEvent event;
    XNextEvent(d.get(), &event);
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& req = event.xselectionrequest;
      if (req.target != save_targets || asked) {
        answer_request(d.get(), req, "", {});
        continue;
      }
      // Reads the clipboard from its owner before answering the save.
      asked = req;
      XConvertSelection(d.get(), clipboard, utf8, kept, window, CurrentTime);
      XFlush(d.get());
    } else if (event.type == SelectionNotify && asked && event.xselection.selection == clipboard) {
      if (event.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d.get(), window, kept, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                           &data);
        if (data != nullptr) {
          std::lock_guard lock(mutex_);
          kept_ = std::string(reinterpret_cast<char*>(data), count);
          XFree(data);
        }
      }
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = asked->requestor;
      reply.selection = asked->selection;
      reply.target = asked->target;
      reply.time = asked->time;
      // Done (a program that names no targets to keep asks with no property: the target stands in).
      reply.property = asked->property != None ? asked->property : asked->target;
      XSendEvent(d.get(), asked->requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(d.get());
      asked.reset();
    }
  }
}

}  // namespace orvit::native_test
