#pragma once
// Small pieces that the transcript, assistant, export, audio, spool and import endpoints share: the access check
// of a request, the cloud settings copied out of the configuration, and reading optional JSON members.

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_settings.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "localui/http_types.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

enum class TokenPlace { kHeaderOnly, kHeaderOrQuery };

// check_ui_auth for a request: the header token, and with kHeaderOrQuery the "token" query key as well.
bool request_authorized(const DesktopRuntime& runtime, const LocalRequest& request, TokenPlace place);

// The cloud slice of the configuration, copied under its mutex. With `personal_scope` the copy has no
// "activeOrgId", so the request skips the workspace.
cloud::CloudSettings cloud_settings_of(const DesktopRuntime& runtime, bool personal_scope = false);

// Whether the configured "activeOrgId" names a workspace: set, not blank and not "personal" (any ASCII case).
bool has_workspace_org(const DesktopRuntime& runtime);

// "personal" in any ASCII case, after trimming.
bool is_personal_org(std::string_view org_id);

// `object[key]` when `object` is an object holding a string there.
std::optional<std::string> string_member(const json& object, std::string_view key);
// The same, trimmed, and only when not blank.
std::optional<std::string> trimmed_member(const json& object, std::string_view key);

// json_err with the outermost message of `error`.
HttpResponse error_answer(int status, const Error& error);

}  // namespace orvit::localui
