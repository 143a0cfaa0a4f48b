#include "app/graceful_quit.hpp"

#include "common/async_mutex.hpp"
#include "meetings/meeting_ops.hpp"
#include "native/core/shell_cmd.hpp"

namespace orvit {

boost::asio::awaitable<void> graceful_quit(DesktopRuntime runtime) {
  // Marked under the lifecycle lock, right after the stop: an automatic start or a page's request that comes
  // before the process ends records nothing.
  const AsyncMutex::Guard lifecycle = co_await graceful_shutdown_active_meeting(runtime);
  runtime.quitting->store(true);
  platform::macos_imp::dispatch_shell_cmd({platform::macos_imp::ShellCmd::Quit{}});
}

}  // namespace orvit
