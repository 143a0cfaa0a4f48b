#include "audio/pulse/introspect.hpp"

#include <pulse/introspect.h>

namespace orvit::audio::pulse {

namespace {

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

// Accumulates a list operation: items arrive one per callback, then eol > 0 (done) or eol < 0 (failure).
template <class T>
struct ListSlot : OperationSlot<std::vector<T>> {
  std::vector<T> items;
};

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
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          auto* s = static_cast<ListSlot<SourceInfo>*>(user);
          if (eol < 0) {
            s->complete(std::nullopt);
          } else if (eol > 0) {
            s->complete(std::move(s->items));
          } else if (info != nullptr) {
            s->items.push_back(to_source_info(*info));
          }
        },
        &slot);
  }
  return await_operation(connection, op, slot, "Failed listing audio input devices");
}

Result<std::optional<SourceInfo>> find_source(const Connection& connection, const std::string& name) {
  ListSlot<SourceInfo> slot;
  pa_operation* op = nullptr;
  {
    MainloopLock lock(connection);
    op = pa_context_get_source_info_by_name(
        connection.context(), name.c_str(),
        [](pa_context* context, const pa_source_info* info, int eol, void* user) {
          auto* s = static_cast<ListSlot<SourceInfo>*>(user);
          if (eol < 0) {
            // An unknown name is an answer (no such device), not a failure of the server.
            if (pa_context_errno(context) == PA_ERR_NOENTITY) {
              s->complete(std::move(s->items));
            } else {
              s->complete(std::nullopt);
            }
          } else if (eol > 0) {
            s->complete(std::move(s->items));
          } else if (info != nullptr) {
            s->items.push_back(to_source_info(*info));
          }
        },
        &slot);
  }
  auto found = await_operation(connection, op, slot, "Failed reading an audio input device");
  if (!found) {
    return fail(found.error());
  }
  if (found->empty()) {
    return std::optional<SourceInfo>();
  }
  return std::optional<SourceInfo>(std::move(found->front()));
}

Result<std::optional<SinkInfo>> find_sink(const Connection& connection, const std::string& name) {
  ListSlot<SinkInfo> slot;
  pa_operation* op = nullptr;
  {
    MainloopLock lock(connection);
    op = pa_context_get_sink_info_by_name(
        connection.context(), name.c_str(),
        [](pa_context* context, const pa_sink_info* info, int eol, void* user) {
          auto* s = static_cast<ListSlot<SinkInfo>*>(user);
          if (eol < 0) {
            if (pa_context_errno(context) == PA_ERR_NOENTITY) {
              s->complete(std::move(s->items));
            } else {
              s->complete(std::nullopt);
            }
          } else if (eol > 0) {
            s->complete(std::move(s->items));
          } else if (info != nullptr) {
            SinkInfo out;
            out.name = info->name != nullptr ? info->name : "";
            out.monitor_source = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
            out.sample_rate_hz = info->sample_spec.rate;
            out.running = info->state == PA_SINK_RUNNING;
            s->items.push_back(std::move(out));
          }
        },
        &slot);
  }
  auto found = await_operation(connection, op, slot, "Failed reading an audio output device");
  if (!found) {
    return fail(found.error());
  }
  if (found->empty()) {
    return std::optional<SinkInfo>();
  }
  return std::optional<SinkInfo>(std::move(found->front()));
}

}  // namespace orvit::audio::pulse
