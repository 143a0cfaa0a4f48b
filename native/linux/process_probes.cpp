// The /proc probes: meeting companion processes, and the process-wide camera watch over /dev.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "common/json.hpp"
#include "common/text.hpp"
#include "native/linux/camera_watch.hpp"
#include "native/linux/linux_probes.hpp"

namespace orvit::native_linux {
namespace {

constexpr std::array<std::string_view, 3> kCompanionNames = {"CptHost", "ZoomCptHost", "atmgr"};

bool is_companion_name(std::string_view name) {
  return std::any_of(kCompanionNames.begin(), kCompanionNames.end(),
                     [&](std::string_view c) { return text::iequals_ascii(name, c); });
}

}  // namespace

std::string companion_processes_json(proc::ProcessTable& table, uid_t user) {
  table.refresh_if_older(proc::kTickListingMaxAge);
  std::set<std::string> names;
  for (const proc::ProcessEntry& process : table.named(is_companion_name)) {
    if (process.uid == user) names.insert(process.name);
  }
  json out = json::array();
  for (const auto& name : names) out.push_back(text::to_valid_utf8(name));
  return dump_compact(out);
}

std::string companion_processes_json() {
  return proc::shared_process_table().with(
      [](proc::ProcessTable& table) { return companion_processes_json(table, ::getuid()); });
}

namespace {

struct SharedCameraWatch {
  std::mutex mutex;
  CameraWatch watch;
};

SharedCameraWatch& shared_camera_watch() {
  static SharedCameraWatch shared;
  return shared;
}

}  // namespace

bool camera_in_use() {
  SharedCameraWatch& shared = shared_camera_watch();
  const std::lock_guard lock(shared.mutex);
  return proc::shared_process_table().with([&](proc::ProcessTable& table) { return shared.watch.in_use(table); });
}

bool camera_answers_at_once() {
  SharedCameraWatch& shared = shared_camera_watch();
  const std::lock_guard lock(shared.mutex);
  return shared.watch.answers_at_once();
}

}  // namespace orvit::native_linux
