#pragma once
// Loads the windowed shell's module (shell_windows.hpp) on first use: from the folder of the running program, else
// from the installed library folder next to it (lib/orvit-desktop/ for bin/). The module stays loaded for the rest
// of the process.

#include <memory>

#include "native/linux/shell_windows.hpp"

namespace orvit::native_linux {

// The windowed shell, or null when the module cannot be loaded (the reason is written to standard error) or the
// windows cannot be built. GTK must be up. Shell loop only.
std::unique_ptr<WindowedShell> load_windowed_shell(const WindowedHost& host, const char* main_url,
                                                   const char* banner_url, const char* pill_url);

}  // namespace orvit::native_linux
