#include "localui/system_endpoints.hpp"

#include "common/text.hpp"
#include "common/version.hpp"
#include "localui/auth.hpp"
#include "meetings/workspace_tasks.hpp"
#include "native/core/shell_cmd.hpp"

namespace orvit::localui {

HttpResponse handle_focus_instance(const DesktopRuntime& runtime, const LocalRequest& request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) return forbidden();
  const json& body = *request.json_body;
  if (body.is_object()) {
    const auto it = body.find("deepLink");
    if (it != body.end() && it->is_string()) {
      const auto& link = it->get_ref<const std::string&>();
      if (!text::trim(link).empty()) handle_deep_link_url(runtime, link);
    }
  }
  platform::macos_imp::dispatch_shell_cmd({platform::macos_imp::ShellCmd::ShowMainWindow{}});
  return HttpResponse::json_value(json{{"ok", true}, {"version", kProgramVersion}});
}

}  // namespace orvit::localui
