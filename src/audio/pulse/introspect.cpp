#include "audio/pulse/introspect.hpp"

#include <pulse/introspect.h>

#include "audio/pulse/info_list.hpp"

namespace orvit::audio::pulse {

namespace {

using detail::collect_info;
using detail::ListSlot;
using detail::Missing;

SourceInfo to_source_info(const pa_source_info& info) {
  SourceInfo out;
  out.name = info.name != nullptr ? info.name : "";
  if (info.description != nullptr) {
    out.description = info.description;
  }
  out.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  out.sample_rate_hz = info.sample_spec.rate;
  out.running = info.state == PA_SOURCE_RUNNING;
  return out;
}

SinkInfo to_sink_info(const pa_sink_info& info) {
  SinkInfo out;
  out.name = info.name != nullptr ? info.name : "";
  out.monitor_source = info.monitor_source_name != nullptr ? info.monitor_source_name : "";
  out.sample_rate_hz = info.sample_spec.rate;
  out.running = info.state == PA_SINK_RUNNING;
  return out;
}

// A by-name lookup yields at most one item; none means no such device.
template <class T>
Result<std::optional<T>> first_of(Result<std::vector<T>> found) {
  if (!found) {
    return fail(found.error());
  }
  if (found->empty()) {
    return std::optional<T>();
  }
  return std::optional<T>(std::move(found->front()));
}

}  // namespace

Result<ServerDefaults> query_server_defaults(const Connection& connection) {
  OperationSlot<ServerDefaults> slot;
  pa_operation* op = nullptr;
  {
    MainloopLock lock(connection);
    op = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* s = static_cast<OperationSlot<ServerDefaults>*>(user);
          if (info == nullptr) {
            s->complete(std::nullopt);
            return;
          }
          ServerDefaults defaults;
          defaults.default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
          defaults.default_source = info->default_source_name != nullptr ? info->default_source_name : "";
          s->complete(std::move(defaults));
        },
        &slot);
  }
  return await_operation(connection, op, slot, "Failed reading the sound server's defaults");
}

Result<std::vector<SourceInfo>> list_sources(const Connection& connection) {
  ListSlot<SourceInfo> slot;
  pa_operation* op = nullptr;
  {
    MainloopLock lock(connection);
    op = pa_context_get_source_info_list(
        connection.context(), collect_info<pa_source_info, SourceInfo, to_source_info, Missing::is_failure>, &slot);
  }
  return await_operation(connection, op, slot, "Failed listing audio input devices");
}

Result<std::optional<SourceInfo>> find_source(const Connection& connection, const std::string& name) {
  ListSlot<SourceInfo> slot;
  pa_operation* op = nullptr;
  {
    MainloopLock lock(connection);
    op = pa_context_get_source_info_by_name(connection.context(), name.c_str(),
                                            collect_info<pa_source_info, SourceInfo, to_source_info, Missing::is_empty>,
                                            &slot);
  }
  return first_of(await_operation(connection, op, slot, "Failed reading an audio input device"));
}

Result<std::optional<SinkInfo>> find_sink(const Connection& connection, const std::string& name) {
  ListSlot<SinkInfo> slot;
  pa_operation* op = nullptr;
  {
    MainloopLock lock(connection);
    op = pa_context_get_sink_info_by_name(connection.context(), name.c_str(),
                                          collect_info<pa_sink_info, SinkInfo, to_sink_info, Missing::is_empty>, &slot);
  }
  return first_of(await_operation(connection, op, slot, "Failed reading an audio output device"));
}

std::optional<std::string> default_sink_monitor(const Connection& connection) {
  auto defaults = query_server_defaults(connection);
  if (!defaults || defaults->default_sink.empty()) {
    return std::nullopt;
  }
  auto sink = find_sink(connection, defaults->default_sink);
  if (!sink || !sink->has_value() || (*sink)->monitor_source.empty()) {
    return std::nullopt;
  }
  return (*sink)->monitor_source;
}

}  // namespace orvit::audio::pulse
