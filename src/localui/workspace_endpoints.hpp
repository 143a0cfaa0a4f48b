#pragma once
// POST "/local-api/workspace/switch" and "/local-api/workspace/refresh": choose the cloud workspace and reload it.

#include <boost/asio/awaitable.hpp>

#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// Header token only. Stores "orgId" (trimmed; a missing, blank or non-string value selects the personal workspace)
// as the active organization and saves the settings (a failed save is ignored), then loads the workspace with the
// new setting; a loaded workspace replaces the cached one, a failed load changes nothing and is not reported.
// Syncs and answers {"ok":true} in every case.
boost::asio::awaitable<HttpResponse> handle_workspace_switch(DesktopRuntime runtime, LocalRequest request);

// Header token only. Signed out: {"ok":true} at once, no cloud call. Otherwise loads the workspace: a failure
// answers 502 with the error's message; a success replaces the cached workspace, syncs and answers {"ok":true}.
boost::asio::awaitable<HttpResponse> handle_workspace_refresh(DesktopRuntime runtime, LocalRequest request);

}  // namespace orvit::localui
