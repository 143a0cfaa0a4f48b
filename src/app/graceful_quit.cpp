#include "app/graceful_quit.hpp"

#include "meetings/meeting_ops.hpp"
#include "native/core/shell_cmd.hpp"

namespace orvit {

boost::asio::awaitable<void> graceful_quit(DesktopRuntime runtime) {
  co_await graceful_shutdown_active_meeting(runtime);
  platform::macos_imp::dispatch_shell_cmd({platform::macos_imp::ShellCmd::Quit{}});
}

}  // namespace orvit
