#pragma once
// The routes of the sign-in and meeting control endpoints.

#include "localui/router.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// "/auth/callback" and the eight "/local-api/auth/..." routes.
void add_auth_routes(Router& router, const DesktopRuntime& runtime);
// The meeting, banner, live-notes, transcript-opening and pill routes, with their "/local/" aliases.
void add_meeting_routes(Router& router, const DesktopRuntime& runtime);

}  // namespace orvit::localui
