#pragma once
// The program's route table, with the runtime as the handlers' shared state.

#include <memory>

#include "localui/http/router.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// Every route whose handler exists, in the order of the table; each handler gets its own copy of `runtime`.
std::shared_ptr<Router> build_local_ui_router(const DesktopRuntime& runtime);

}  // namespace orvit::localui
