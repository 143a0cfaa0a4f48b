#pragma once
// GET "/local-api/state": the whole state snapshot on demand.

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// Header token only (a token in the query does not count): 403 with an empty body, else 200 with the snapshot.
// Changes and broadcasts nothing.
HttpResponse handle_get_state(const DesktopRuntime& runtime, const LocalRequest& request);

}  // namespace orvit::localui
