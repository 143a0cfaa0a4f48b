#include "app/desktop_app.hpp"

#include <unistd.h>

#include <thread>

#include "app/handoff_client.hpp"
#include "app/import_staging_sweep.hpp"
#include "app/instance_record.hpp"
#include "app/macos_launcher.hpp"
#include "app/single_instance.hpp"
#include "audio/pulse/pulse_backend.hpp"
#include "common/async_runtime.hpp"
#include "common/process_list.hpp"
#include "common/version.hpp"
#include "meetings/workspace_tasks.hpp"
#include "native/core/native_callbacks.hpp"
#include "native/core/native_event_channel.hpp"
#include "orvit_native.h"
#include "runtime/data_dir.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

namespace {

InstanceEnvironment system_environment(AsyncRuntime& runtime) {
  InstanceEnvironment env;
  env.own_pid = ::getpid();
  env.own_uid = ::getuid();
  env.processes = proc::list_processes();
  env.send_focus_request = [&runtime](std::uint16_t port, const std::string& token,
                                      const std::optional<std::string>& link) {
    return send_focus_request(runtime, port, token, link, kHandoffTimeLimit);
  };
  env.prove_instance = [&runtime](std::uint16_t port, const std::string& instance_token) {
    return instance_proves_itself(runtime, port, instance_token, kHandoffTimeLimit);
  };
  env.kill = proc::kill_process;
  env.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return env;
}

std::string page_url(std::uint16_t port, std::string_view page, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(page) + "?token=" + std::string(token);
}

}  // namespace

Status run_desktop_app(const std::filesystem::path& data_dir, std::shared_ptr<AsyncRuntime> runtime,
                       const std::optional<std::string>& deep_link) {
  // A failure here surfaces when the runtime is built.
  (void)prepare_data_dir(data_dir);
  const auto instance_file = data_dir / kInstanceFileName;
  if (handoff_or_replace_existing_instances(instance_file, deep_link, system_environment(*runtime)) ==
      InstanceOutcome::kHandedOff) {
    return {};
  }
  // This is the one running instance now: what an import of an earlier run left staged is its own no longer.
  std::error_code temp_error;
  const auto temp_dir = std::filesystem::temp_directory_path(temp_error);
  if (!temp_error) {
    if (const std::size_t swept = sweep_stale_import_staging(temp_dir, std::chrono::system_clock::now()); swept > 0) {
      spdlog::info("Removed {} import file(s) an earlier run left in the temporary folder", swept);
    }
  }

  auto rt = DesktopRuntime::create(data_dir, runtime, audio::pulse::make_pulse_backend());
  if (!rt) return fail(rt.error());
  auto port = rt->bind_local_ui_server();
  if (!port) return fail(port.error());

  const RunningInstanceLock record{static_cast<std::uint32_t>(::getpid()), *port, kProgramVersion, rt->ui_token,
                                   rt->instance_token};
  if (auto st = write_instance_record(instance_file, record); !st) {
    spdlog::warn("instance record not written: {}", st.error().full_chain());
  }
  spdlog::info("Orvit Desktop local studio bridge listening on 127.0.0.1 port={} version={}", *port, kProgramVersion);

  // The bootstrap below follows any sign-in of the link.
  const bool linked = deep_link && rt->handle_deep_link_url(*deep_link);
  rt->spawn_background_monitors();
  spawn_workspace_bootstrap_and_spool_flush(*rt, linked ? BootstrapCause::kNewCredential : BootstrapCause::kStartUp);

  // The launcher reads the channel from here on; until it does, events queue in it.
  auto channel = ui::macos_launcher::make_native_event_channel(runtime->executor());
  ui::macos_launcher::NATIVE_EVENT_SENDER.set(channel.sender);
  ui::macos_launcher::launch(*rt, std::move(channel.receiver));

  const std::string app_url = page_url(*port, "app", rt->ui_token);
  const std::string banner_url = page_url(*port, "banner", rt->ui_token);
  const std::string pill_url = page_url(*port, "pill", rt->ui_token);
  const bool minimize_on_close = rt->config->with([](const DesktopConfig& c) { return c.minimize_to_tray_on_close; });

  orvit_macos_register_callbacks(&ui::macos_launcher::on_native_input, &ui::macos_launcher::on_native_menu,
                                 &ui::macos_launcher::on_native_url);
  orvit_macos_run_app_shell(app_url.c_str(), banner_url.c_str(), pill_url.c_str(), minimize_on_close);
  return {};
}

}  // namespace orvit
