#pragma once
// The program's local UI server on the desktop runtime's own asynchronous runtime, as the program runs it, ended
// before the runtime so that the handlers' copies of it go first.
//
// Not a runtime of its own: the handlers hand their file work to the desktop runtime's blocking pool, and a pool
// thread still finishing a hand-back to a connection would then outlive the io_context of an ended server runtime.

#include <gtest/gtest.h>

#include "common/async_runtime.hpp"
#include "localui/http/server.hpp"

namespace orvit::localui {

class RuntimeServer {
 public:
  RuntimeServer() = default;
  RuntimeServer(const RuntimeServer&) = delete;
  RuntimeServer& operator=(const RuntimeServer&) = delete;
  ~RuntimeServer() { end(); }

  // The bound port, or the bind error.
  Result<std::uint16_t> start(AsyncRuntime& runtime, std::shared_ptr<const Router> router) {
    ServerOptions options;
    options.stop = stop_;
    return start_local_ui_server(runtime, std::move(router), options);
  }
  // Closes every connection and waits until the handlers have returned and the router is released.
  void end() {
    stop_->request();
    stop_->wait_ended();
  }

 private:
  std::shared_ptr<ServerStop> stop_ = ServerStop::create();
};

}  // namespace orvit::localui
