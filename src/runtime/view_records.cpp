#include "runtime/view_records.hpp"

namespace orvit {

json to_json(const PillViewState& pill) {
  return json{{"visible", pill.visible}, {"capturing", pill.capturing}, {"latched", pill.latched},
              {"kind", pill.kind},       {"label", pill.label},         {"showEnablePaste", pill.show_enable_paste}};
}

json to_json(const UploadProgressView& progress) {
  return json{{"active", progress.active}, {"label", progress.label}, {"percent", progress.percent}};
}

json to_json(const StatusBannerMsg& status) { return json{{"message", status.message}, {"isError", status.is_error}}; }

}  // namespace orvit
