#pragma once
// POST "/local-api/meeting/snooze": the user's "Not now" on an offered call.

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// Header token only: 403 with an empty body and no effect. Otherwise takes the offered call and, still holding the
// state mutex, snoozes its signature in the call detector for 45 minutes; syncs (also without an offer) and
// answers {"ok":true}.
HttpResponse handle_meeting_snooze(const DesktopRuntime& runtime, const LocalRequest& request);

}  // namespace orvit::localui
