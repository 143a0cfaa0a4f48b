#pragma once
// System endpoints of the local API.

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// POST "/local-api/focus-instance", the receiving side of a second launch's hand-off. Header token only. A
// "deepLink" string that is not blank is handled as sent; the main window is shown in any case. Answers
// {"ok":true,"version":"1.4.10"}.
HttpResponse handle_focus_instance(const DesktopRuntime& runtime, const LocalRequest& request);

}  // namespace orvit::localui
